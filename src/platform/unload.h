// When the library's own singletons go.
//
// A few objects are made on first use and left alone by the static destructors, since a static
// object of the caller's or of the library may still use them while it is destroyed. They are
// deleted only by a function marked `[[gnu::destructor(kAfterStaticObjects)]]`, which runs when
// the library is unloaded or the process ends, after the last static destructor. A camera service
// loads and unloads the library with each camera it opens, and each load would otherwise leave
// them behind.
#pragma once

namespace zephyl::platform {

// The lowest priority a program may give: such a function runs after every other one, and after
// the static destructors.
inline constexpr int kAfterStaticObjects = 101;

}  // namespace zephyl::platform
