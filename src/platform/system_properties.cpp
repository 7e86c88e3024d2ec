/*
 * Answers property reads from environment variables: a.b is looked up as A_B.
 */
#include "platform/system_properties.h"

#include <cctype>
#include <cstdlib>

namespace zephyl::platform {

std::string propertyVariable(std::string_view name) {
  std::string variable(name);
  for (char& c : variable) {
    c = c == '.' ? '_' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return variable;
}

}  // namespace zephyl::platform

int __system_property_get(const char* name, char* value) {
  const char* setting = std::getenv(zephyl::platform::propertyVariable(name).c_str());
  // An unset variable reads as empty, with length 0; a long value is cut to leave room for the
  // terminator.
  const size_t length = std::string_view(setting ? setting : "").copy(value, PROP_VALUE_MAX - 1);
  value[length] = '\0';
  return static_cast<int>(length);
}
