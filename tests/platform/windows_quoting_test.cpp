#include <gtest/gtest.h>

#include "platform/windows_quoting.hpp"

namespace morvelle::platform {
namespace {

// Expected forms follow the documented parsing rules of CommandLineToArgvW and the C runtime.
TEST(WindowsQuoting, ArgumentsSurviveTheWindowsParser) {
  const std::pair<std::wstring, std::wstring> cases[] = {
      {L"plain", L"plain"},
      {L"", L"\"\""},
      {L"a b", L"\"a b\""},
      {L"tab\there", L"\"tab\there\""},
      {L"say \"hi\"", L"\"say \\\"hi\\\"\""},
      {L"\"", L"\"\\\"\""},
      {L"C:\\dir\\file", L"C:\\dir\\file"},     // backslashes alone need nothing
      {L"C:\\my dir\\", L"\"C:\\my dir\\\\\""}, // a trailing backslash is doubled before the quote
      {L"a\\\\\"b c", L"\"a\\\\\\\\\\\"b c\""}, // two backslashes before a quote become five
      {L"a\\\\ b", L"\"a\\\\ b\""},             // backslashes not before a quote stay as they are
      {L"C:\\Users\\Jos\u00e9\\Documents\\Morvelle\\m.mp4",
       L"C:\\Users\\Jos\u00e9\\Documents\\Morvelle\\m.mp4"}, // non-ASCII passes untouched
      {L"\u00e9t\u00e9 \u2116", L"\"\u00e9t\u00e9 \u2116\""},
  };
  for (const auto& [arg, quoted] : cases)
    EXPECT_EQ(quote_windows_argument(arg), quoted);
}

TEST(WindowsQuoting, CommandLineQuotesTheProgramOnlyWhenItHasBlanks) {
  EXPECT_EQ(windows_command_line(L"ffmpeg", {L"-version"}), L"ffmpeg -version");
  EXPECT_EQ(windows_command_line(L"C:\\Program Files\\Morvelle\\ffmpeg.exe", {L"-i", L"a b.mp4", L""}),
            L"\"C:\\Program Files\\Morvelle\\ffmpeg.exe\" -i \"a b.mp4\" \"\"");
}

} // namespace
} // namespace morvelle::platform
