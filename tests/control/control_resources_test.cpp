// The module's resources: the texts, the toolbox bitmap, the dialog, the
// version and the manifest that installed pages and tools read. The toolbox
// bitmap is also written as a BMP file for a person to look at.

#include "control/control_resources.h"
#include "support/bmp_file.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

using control::ControlResources;

TEST(ControlResourcesTest, StringsDialogVersionAndManifest) {
    const com::ModuleResources& r = ControlResources();
    EXPECT_EQ(r.language, 0x0804);
    std::set<std::pair<com::UINT, std::string>> strings;
    for (std::size_t i = 0; i < r.string_count; ++i) {
        strings.insert({r.strings[i].id, r.strings[i].text});
    }
    EXPECT_EQ(strings, (std::set<std::pair<com::UINT, std::string>>{
                           {1, "kestrovia 控件"}, {2, "kestrovia 属性页"}, {200, "常规"}}));

    ASSERT_EQ(r.dialog_count, 1u);
    const com::DialogTemplate& dialog = r.dialogs[0];
    EXPECT_EQ(dialog.id, 200u);
    EXPECT_TRUE(dialog.child);
    EXPECT_EQ(dialog.cx, 250);
    EXPECT_EQ(dialog.cy, 62);
    EXPECT_STREQ(dialog.font, "MS Shell Dlg");
    EXPECT_EQ(dialog.point_size, 9);
    ASSERT_EQ(dialog.text_count, 1u);
    EXPECT_STREQ(dialog.texts[0].text, "TODO: 将用于操作 kestrovia 控件 的属性的控件放置在此对话框上。");
    // The text lies inside the dialog.
    EXPECT_LE(dialog.texts[0].x + dialog.texts[0].cx, dialog.cx);
    EXPECT_LE(dialog.texts[0].y + dialog.texts[0].cy, dialog.cy);

    ASSERT_NE(r.version, nullptr);
    const com::WORD one_zero_zero_one[] = {1, 0, 0, 1};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(r.version->file_version[i], one_zero_zero_one[i]);
        EXPECT_EQ(r.version->product_version[i], one_zero_zero_one[i]);
    }
    EXPECT_STREQ(r.version->internal_name, "kestrovia.ocx");
    EXPECT_STREQ(r.version->original_filename, "kestrovia.ocx");
    EXPECT_EQ(r.version->language, 0x0804);
    EXPECT_EQ(r.version->codepage, 1200);

    ASSERT_NE(r.manifest, nullptr);
    EXPECT_STREQ(r.manifest->execution_level, "asInvoker");
    EXPECT_TRUE(r.manifest->dpi_aware);

    ASSERT_NE(r.type_library, nullptr);
    EXPECT_STREQ(r.type_library->name, "kestroviaLib");
}

TEST(ControlResourcesTest, ToolboxBitmapIs16By15In16Colours) {
    const com::ModuleResources& r = ControlResources();
    ASSERT_EQ(r.bitmap_count, 1u);
    const com::BitmapResource& bitmap = r.bitmaps[0];
    EXPECT_EQ(bitmap.id, 1u);
    ASSERT_EQ(bitmap.width, 16);
    ASSERT_EQ(bitmap.height, 15);
    EXPECT_EQ(bitmap.bits_per_pixel, 4);
    ASSERT_EQ(bitmap.palette_size, 16u);
    std::set<int> used;
    for (int i = 0; i < 16 * 15; ++i) {
        ASSERT_LT(bitmap.indices[i], 16) << i;
        used.insert(bitmap.indices[i]);
    }
    EXPECT_GE(used.size(), 2u);  // a picture, not a blank
    const auto pixel = [&](int x, int y) {
        return bitmap.palette[bitmap.indices[static_cast<std::size_t>(y * 16 + x)]];
    };
    EXPECT_TRUE(testing_support::WriteBmp(KESTROVIA_PICTURE_DIR "/control_toolbox_16x15.bmp", 16, 15, pixel));
}

}  // namespace
