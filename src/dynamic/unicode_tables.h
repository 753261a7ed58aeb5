// Code-point classes used by the content-expression lexer, as Unicode
// 14.0.0 defines them. The tables are generated
// (tools/gen_unicode_tables.py) so the answers depend neither on the C
// library's locale nor on the Unicode version of the interpreter.
#pragma once

namespace fw::dyn::unicode {

bool is_alphabetic(char32_t c);   // Unicode Alphabetic property
bool is_numeric(char32_t c);      // general category Nd, Nl or No
bool is_white_space(char32_t c);  // Unicode White_Space property

}  // namespace fw::dyn::unicode
