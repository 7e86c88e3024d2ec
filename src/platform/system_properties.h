// Android system properties. On Linux a property is the environment variable of the same name in
// upper case with underscores for dots: "ro.product.device" is RO_PRODUCT_DEVICE.
#pragma once

#include <string>
#include <string_view>

inline constexpr int PROP_VALUE_MAX = 92;  // bytes, with the terminator

// Copies the value, empty when the property is unset, and returns its length.
extern "C" int __system_property_get(const char* name, char* value);

namespace zephyl::platform {

inline std::string systemProperty(const char* name) {
  char value[PROP_VALUE_MAX] = {};
  __system_property_get(name, value);
  return value;
}

// The environment variable that stands for a property.
std::string propertyVariable(std::string_view name);

}  // namespace zephyl::platform
