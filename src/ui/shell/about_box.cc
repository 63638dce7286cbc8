#include "ui/shell/about_box.h"

#include <QPushButton>

#include "ui/toolkit/dialog_template.h"

namespace tlm::ui {
namespace {

constexpr ControlSpec kAboutControls[] = {
    {kNoId, ControlKind::kIcon, nullptr, 7, 7, 21, 20},
    {kNoId, ControlKind::kText, "Trelmont(TM) Version 1.3", 35, 7, 196, 8},
    {kNoId, ControlKind::kText,
     "Trelmont 比较一个文件夹中的旧文件与另一个文件夹中的新文件，把两者的差别写进一个补丁文件"
     "（.tlm），也可以写成自释放补丁程序或拆分成几个部分。应用补丁时，Trelmont 先校验每个需要更新"
     "的文件，只有全部校验通过才会改动文件。",
     35, 20, 196, 42},
    {kNoId, ControlKind::kText,
     "专家模式和向导模式使用同一套构造和应用功能；命令行程序 tlm 提供同样的功能，适合在脚本中使用。"
     "上次使用的设置保存在用户的配置文件夹中。",
     35, 66, 196, 33},
    {kNoId, ControlKind::kText, "按 F1 可以打开帮助。", 35, 103, 196, 8},
    {1, ControlKind::kDefPushButton, "确定", 59, 134, 50, 16},
};

constexpr DialogTemplate kAboutBox{100, "关于 Trelmont", 238, 163, kAboutControls};

}  // namespace

CAboutBox::CAboutBox(QWidget* owner) : QDialog(owner) {
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  BuildControls(this, kAboutBox);
  connect(Control<QPushButton>(this, 1), &QPushButton::clicked, this, &QDialog::accept);
}

}  // namespace tlm::ui
