#include "outcome.hpp"

#include <algorithm>
#include <array>
#include <string_view>

namespace {

// The length of the UTF-8 sequence at the start of text and the character it encodes; 0 where
// it is no valid sequence, such as an overlong form, a surrogate or what lies past U+10FFFF,
// which a terminal may show as anything.
std::size_t utf8_length(std::string_view text, char32_t& character)
{
    // The smallest character of each length: one below it is written overlong.
    static constexpr std::array<char32_t, 5> smallest = {0, 0, 0x80, 0x800, 0x10000};
    const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(text[at]); };
    const unsigned lead = byte(0);
    const std::size_t length = lead < 0x80 ? 1 : lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : 2;
    if (lead >= 0x80 && (lead < 0xc2 || lead > 0xf4))
        return 0;
    character = length == 1 ? lead : lead & (0x7fU >> length);
    for (std::size_t at = 1; at < length; ++at) {
        if (at >= text.size() || (byte(at) & 0xc0U) != 0x80)
            return 0;
        character = character << 6U | (byte(at) & 0x3fU);
    }
    const bool surrogate = character >= 0xd800 && character <= 0xdfff;
    return character < smallest[length] || surrogate || character > 0x10ffff ? 0 : length;
}

// A path as a sentence shows it, on the one line that a sentence is and in the order it is
// written: each control character, the C1 controls, the line and paragraph separators and the
// bidirectional embeddings, overrides and isolates of Unicode, a byte that is no UTF-8, and the
// backslash that would make it ambiguous, as a backslash and three octal digits a byte.
std::string shown(std::string_view path)
{
    std::string text;
    while (!path.empty()) {
        char32_t character = 0;
        std::size_t length = utf8_length(path, character);
        // U+2028 and U+2029 end a line; U+202A to U+202E and U+2066 to U+2069 reorder one, and
        // the marks U+061C, U+200E and U+200F move what stands beside them.
        const bool plain = length != 0 && character >= 0x20 && character != 0x7f &&
                           character != '\\' && (character < 0x80 || character > 0x9f) &&
                           (character < 0x2028 || character > 0x202e) &&
                           (character < 0x2066 || character > 0x2069) && character != 0x061c &&
                           character != 0x200e && character != 0x200f;
        length = std::max<std::size_t>(length, 1);
        if (plain) {
            text.append(path.substr(0, length));
        } else {
            for (const char c : path.substr(0, length)) {
                const auto byte = static_cast<unsigned char>(c);
                const std::array<char, 4> escaped = {'\\', static_cast<char>('0' + (byte >> 6U)),
                                                     static_cast<char>('0' + ((byte >> 3U) & 7U)),
                                                     static_cast<char>('0' + (byte & 7U))};
                text.append(escaped.begin(), escaped.end());
            }
        }
        path.remove_prefix(length);
    }
    return text;
}

} // namespace

std::string sentence(const Outcome& outcome)
{
    switch (outcome.kind) {
    case RewriteOutcome::already_disabled:
        return "Pulseaudio autostart has been disabled before. It's all right.";
    case RewriteOutcome::disabled_now:
        return "Pulseaudio autostart is disabled. Please reboot the computer!";
    case RewriteOutcome::not_root:
        return "Error! Please run this program as Root User!";
    case RewriteOutcome::not_installed:
        return "Pulseaudio is not installed. It's all right.";
    case RewriteOutcome::error_opening:
        return "Error opening file " + shown(outcome.path);
    case RewriteOutcome::error_reading:
        return "Error reading file " + shown(outcome.path);
    case RewriteOutcome::error_reading_directory:
        return "Error reading directory " + shown(outcome.path);
    case RewriteOutcome::error_creating_temporary:
        return "Error creating temporary file";
    case RewriteOutcome::error_writing_temporary:
        return "Error writing temporary file";
    case RewriteOutcome::error_replacing:
    case RewriteOutcome::changed_meanwhile:
        return "Error replacing file " + shown(outcome.path);
    }
    return {}; // not reached: every value is handled above
}
