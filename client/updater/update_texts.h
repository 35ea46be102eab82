#ifndef KESTROVIA_UPDATER_UPDATE_TEXTS_H
#define KESTROVIA_UPDATER_UPDATE_TEXTS_H

namespace updater {

// The message boxes of a file replacement, in UTF-8, the ANSI code page here.
// Before a file that the manifest marks so: "A new version was found; close
// every browser, then press OK to go on with the update."
inline constexpr char kCloseBrowsersToUpdate[] = "应用程序检测到新版本，请关闭所有浏览器后点击确定按钮继续更新。";
// After each failed write: "Close every browser, then press OK to go on with
// the update."
inline constexpr char kCloseBrowsersToContinue[] = "请关闭所有浏览器后点击确定按钮继续更新。";
inline constexpr char kMessageTitle[] = "Veltrasa";

}  // namespace updater

#endif
