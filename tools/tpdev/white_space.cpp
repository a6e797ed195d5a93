// `tpdev white-space`: every code point the core trims from the ends of a text (a
// location, a name filter, a plugin's argument). The build writes it beside the
// programs, where the page's tests hold the blanks the page trims to it.
#include "subcommand.hpp"

#include "common/text.hpp"

namespace {
tpdev::Registration reg{"white-space", "", [](const tpdev::Args& args) -> tp::Result<tp::Json> {
  if (!args.empty()) return tp::Error("usage: tpdev white-space");
  tp::Json out = tp::Json::array();
  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;  // surrogates are no text of their own
    std::string text;
    tp::append_utf8(text, cp);
    if (tp::trim_unicode(text).empty()) out.push_back(static_cast<uint32_t>(cp));
  }
  return out;
}};
}  // namespace
