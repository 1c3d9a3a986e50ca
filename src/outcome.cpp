#include "outcome.hpp"

#include <array>

namespace {

// A path as a sentence shows it, on the one line that a sentence is: each control character, and
// the backslash that would make it ambiguous, as a backslash and three octal digits.
std::string shown(const std::string& path)
{
    std::string text;
    for (const char c : path) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte != 0x7f && c != '\\') {
            text += c;
            continue;
        }
        const std::array<char, 4> escaped = {'\\', static_cast<char>('0' + (byte >> 6U)),
                                             static_cast<char>('0' + ((byte >> 3U) & 7U)),
                                             static_cast<char>('0' + (byte & 7U))};
        text.append(escaped.begin(), escaped.end());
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
        return "Error replacing file " + shown(outcome.path);
    }
    return {}; // not reached: every value is handled above
}
