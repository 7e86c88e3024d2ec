#include "nn/core/result.h"

#include <array>
#include <cstdarg>
#include <cstdio>
#include <string_view>

namespace zephyl::nn {
namespace {

// "Result zephyl::nn::Env::forward(const Op&)" gives "Env::forward".
std::string_view shortName(std::string_view function) {
  constexpr std::string_view kPrefixes[] = {" ", "nn::", "{anonymous}::"};
  function = function.substr(0, function.find('('));
  for (const std::string_view prefix : kPrefixes) {
    if (const size_t at = function.rfind(prefix); at != std::string_view::npos) {
      function.remove_prefix(at + prefix.size());
    }
  }
  return function;
}

}  // namespace

void printError(const char* function, int line, const char* format, ...) {
  std::array<char, 512> message{};
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(message.data(), message.size(), format, arguments);
  va_end(arguments);

  const std::string_view name = shortName(function);
  const bool endsLine = std::string_view(message.data()).ends_with('\n');
  std::printf("%.*s@%d: %s%s", static_cast<int>(name.size()), name.data(), line, message.data(),
              endsLine ? "" : "\n");
}

}  // namespace zephyl::nn
