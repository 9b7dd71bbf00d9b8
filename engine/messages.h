// Every user-visible message text of the program, in one place. The texts are
// the platform's own (half-width katakana included) and must not be reworded.
#pragma once

#include <string>
#include <string_view>

namespace sw::msg {

// A picture cannot take the size asked for.
inline constexpr std::string_view kSystemResources = "ｼｽﾃﾑ ﾘｿｰｽが足りません";
// A picture cannot be drawn on.
inline constexpr std::string_view kCanvasDraw = "Canvas に対する描画ができません";
// The mask of one byte per source pixel cannot be allocated.
inline constexpr std::string_view kOutOfMemory = "ﾒﾓﾘが足りません";
// File opening and reading (%s is the full path).
inline constexpr std::string_view kCannotOpenFile = "ﾌｧｲﾙ %s は開けません";
inline constexpr std::string_view kStreamRead = "ｽﾄﾘｰﾑからの読み込みｴﾗｰ";
inline constexpr std::string_view kInvalidBitmap = "ﾋﾞｯﾄﾏｯﾌﾟｲﾒｰｼﾞが不正です";
// File creation and writing (%s is the full path).
inline constexpr std::string_view kCannotCreateFile = "ﾌｧｲﾙ %s を作成できません";
inline constexpr std::string_view kStreamWrite = "ｽﾄﾘｰﾑへの書き込みｴﾗｰ";
// The clipboard offers no picture.
inline constexpr std::string_view kUnsupportedClipboard = "未対応のｸﾘｯﾌﾟﾎﾞｰﾄﾞ ﾃﾞｰﾀです";

// Puts `arg` in place of the first "%s" of `pattern`.
inline std::string Format(std::string_view pattern, std::string_view arg) {
  // Built by appending, not std::string::replace, which GCC 12 warns about
  // (-Wrestrict) for no fault of ours.
  const auto at = pattern.find("%s");
  if (at == std::string_view::npos) return std::string(pattern);
  std::string out;
  out.reserve(pattern.size() + arg.size());
  out.append(pattern.substr(0, at)).append(arg).append(pattern.substr(at + 2));
  return out;
}

}  // namespace sw::msg
