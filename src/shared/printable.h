#pragma once
/// Whether the trace shows a character between quotes.

namespace cyrfix {

/// True when `codePoint` has general category L, M, N, P or S in Unicode 10.0, or is the space
/// U+0020. Controls, format characters, other separators (U+00A0 included), surrogates,
/// private-use and unassigned code points are not printable. The Unicode version is fixed so
/// that the trace does not change with the platform's Unicode data.
bool isPrintable(char32_t codePoint);

}  // namespace cyrfix
