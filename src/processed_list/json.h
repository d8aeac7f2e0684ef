#pragma once
/// The list's file format: a strict JSON reader for exactly what the list may hold, and the
/// compact writer.

#include <string>
#include <string_view>

#include "processed_list/processed_list.h"
#include "shared/error.h"

namespace cyrfix {

/// Decodes a JSON text into a list. The Error's message is the reader's own ("unexpected end
/// of JSON input", "invalid character 'x' looking for beginning of value", "cannot unmarshal
/// number into a string value", ...). The empty text is not valid JSON.
Result<processedFilesList> decodeProcessedFilesList(std::string_view text,
                                                    RawBytes raw = RawBytes::kReplaced);

/// The compact, sorted, escaped text of a list.
std::string encodeProcessedFilesList(const processedFilesList& list,
                                     RawBytes raw = RawBytes::kReplaced);

}  // namespace cyrfix
