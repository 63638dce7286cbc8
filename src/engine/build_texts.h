#pragma once
// Texts of the delta builder that the build run shows too, in the system's own words.

#include <string_view>

namespace tlm::build_text {

// Asked when Cancel was pressed during a build, per file and per matched block.
inline constexpr std::string_view kCancelQuestion =
    "如果你取消了 Trelmont 补丁构造进程，补丁文件 \n将不会被创建！请三思而行。\n\n"
    "你真的想要取消此进程吗？";

}  // namespace tlm::build_text
