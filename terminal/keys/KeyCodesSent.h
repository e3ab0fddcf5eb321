// What a character typed into the text entry view puts on the line: the
// board's monitor reads capitals, so codes above 96 go out 32 lower. A file
// sent "as typed" goes through the same rule.
#pragma once

namespace kivo {

constexpr int sentAsTyped(int code)
{
    return code > 96 ? code - 32 : code;
}

} // namespace kivo
