// JSON text: the string escaping, and the document's shape for a launcher and an image.
#include "pack/json_text.h"

#include <gtest/gtest.h>

#include <string>

using namespace pack;

namespace {

TEST(JsonText, EscapesWhatJsonRequiresAndKeepsUtf8) {
  const struct {
    // The input is a std::string because one case holds a NUL, and that case gives its length, 2,
    // since a plain literal would end at the NUL. Control characters take the four-digit form with
    // upper-case hex, even tab and newline, and so does 0x7F.
    std::string text;
    const char* json;
  } cases[] = {
      {"", R"("")"},
      {"plain.txt", R"("plain.txt")"},
      {R"(say "hi")", R"("say \"hi\"")"},
      {R"(dir\file)", R"("dir\\file")"},
      {"a/b", R"("a/b")"},
      {std::string("\0x", 2), R"("\u0000x")"},
      {"\t\n\r\x1f\x7f", R"("\u0009\u000A\u000D\u001F\u007F")"},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\""},
      // Ill-formed UTF-8 becomes U+FFFD, one for each maximal ill-formed part.
      {"a\xff"
       "b",
       "\"a\xef\xbf\xbd"
       "b\""},
      {"\xe2\x82", "\"\xef\xbf\xbd\""},
      {"\xed\xa0\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},  // a surrogate's bytes
      {"\xc0\x22", "\"\xef\xbf\xbd\\\"\""},                          // an overlong form, then a quote
  };
  // In the surrogate case ED cannot be followed by A0, so each of the three bytes is ill-formed by
  // itself and gives its own U+FFFD; E2 82 is a valid beginning cut short and gives one.
  for (const auto& c : cases) EXPECT_EQ(json_string(c.text), c.json) << testing::PrintToString(c.text);
}

TEST(JsonText, ListingOfALauncherAndOfAnImage) {
  Listing launcher;
  launcher.launcher = true;
  launcher.entries = {{"a\"b", 10, 20, "0123"}, {"bad", 3, std::nullopt, "ffff"}};
  launcher.launch_target = R"(bin\app.exe)";
  launcher.settings = ListedSettings{"Tool",
                                     "console",
                                     true,
                                     R"({install_dir}\bin)",
                                     {"--a b", "x\"y"},
                                     {{"MODE", "portable"}, {"P", "{env:PATH}"}},
                                     true};
  launcher.settings->side_by_side = true;
  EXPECT_EQ(
      listing_json(launcher),
      "{\n"
      "  \"kind\": \"launcher\",\n"
      "  \"entries\": [\n"
      "    {\"name\": \"a\\\"b\", \"packed_size\": 10, \"size\": 20, \"digest\": \"0123\"},\n"
      "    {\"name\": \"bad\", \"packed_size\": 3, \"size\": null, \"digest\": \"ffff\"}\n"
      "  ],\n"
      "  \"launch_target\": \"bin\\\\app.exe\",\n"
      "  \"settings\": {\"install_folder\": \"Tool\", \"subsystem\": \"console\", \"fast_start\": true, "
      "\"side_by_side\": true, \"progress_window\": true, \"working_dir\": \"{install_dir}\\\\bin\", "
      "\"args\": [\"--a b\", \"x\\\"y\"], "
      "\"env\": {\"MODE\": \"portable\", \"P\": \"{env:PATH}\"}}\n"
      "}\n");
  // Without launch settings the fields are there, empty.
  launcher.settings = ListedSettings{"Tool", "windows", false, {}, {}, {}};
  EXPECT_NE(listing_json(launcher).find("\"fast_start\": false, \"side_by_side\": false, \"progress_window\": "
                                        "false, \"working_dir\": null, \"args\": [], \"env\": {}}"),
            std::string::npos);
  Listing image;
  image.launch_target = "x";
  EXPECT_EQ(listing_json(image),
            "{\n"
            "  \"kind\": \"image\",\n"
            "  \"entries\": [],\n"
            "  \"launch_target\": \"x\",\n"
            "  \"settings\": null\n"
            "}\n");
}

}  // namespace
