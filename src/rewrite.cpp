#include "rewrite.hpp"

#include <cstdlib>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include "library_reading.hpp"

namespace {

constexpr std::string_view disabled_line = "autospawn = no";
// A line with either mark anywhere does not count as the file's own setting.
constexpr std::string_view comment_marks = ";#";

bool contains(std::string_view line, std::string_view text)
{
    return line.find(text) != std::string_view::npos;
}

} // namespace

RuleLine by_line_rule(std::string_view line)
{
    if (!contains(line, autospawn_key))
        return {.mentions_key = false, .counts = false, .says = Setting::silent, .written = line};
    const bool counts = line.find_first_of(comment_marks) == std::string_view::npos;
    return {.mentions_key = true,
            .counts = counts,
            .says =
                counts && contains(line, disabled_line) ? Setting::disabled : Setting::not_disabled,
            .written = disabled_line};
}

std::string_view appended_line()
{
    return disabled_line;
}

LineReader::~LineReader()
{
    std::free(buffer_);
}

std::optional<std::string_view> LineReader::next()
{
    const ssize_t length = ::getline(&buffer_, &capacity_, file_);
    if (length == -1)
        return std::nullopt;
    std::string_view line{buffer_, static_cast<size_t>(length)};
    digest_.add(line);
    if (line.back() == '\n')
        line.remove_suffix(1);
    return line;
}

bool LineReader::read_to_end() const
{
    // getline also stops on a failed allocation, which sets neither flag but is no end of file.
    return !std::ferror(file_) && std::feof(file_);
}

RewriteOutcome rewrite_client_conf(Stream file, PendingFile copy, const RewriteTarget& target)
{
    std::optional<Attributes> attributes = own_attributes();
    PendingFile::Replaced replaced{.entry = target.entry};
    FileSetting read;
    if (file) {
        const int fd = ::fileno(file.get());
        // Taken before the first byte is read, so that any writer from here on is noticed.
        const Lease lease = lease_for_reading(fd);
        if (lease == Lease::refused)
            return RewriteOutcome::changed_meanwhile;
        replaced.leased = lease == Lease::held ? fd : -1;
        if (!target.tool_owned)
            attributes = attributes_of(fd);
        if (!attributes)
            return RewriteOutcome::error_reading;
        LineReader lines{file.get()};
        while (const std::optional<std::string_view> line = lines.next()) {
            const RuleLine rule = by_line_rule(*line);
            read.add(rule);
            if (!copy.write(rule.written))
                return RewriteOutcome::error_writing_temporary;
        }
        if (!lines.read_to_end())
            return RewriteOutcome::error_reading;
        struct stat status {};
        replaced.read_as_judged = lines.digest() == target.judged &&
                                  ::fstatat(fd, "", &status, AT_EMPTY_PATH) == 0 &&
                                  identity_of(status).same_as(target.learnt);
    }
    if (!read.key_mentioned && !copy.write(disabled_line))
        return RewriteOutcome::error_writing_temporary;
    // The file stays open, and its lease held, until the copy has replaced it or not.
    switch (copy.commit(*attributes, replaced)) {
    case PendingFile::Commit::done:
        return RewriteOutcome::disabled_now;
    case PendingFile::Commit::not_written:
        return RewriteOutcome::error_writing_temporary;
    case PendingFile::Commit::changed:
        return RewriteOutcome::changed_meanwhile;
    case PendingFile::Commit::not_replaced:
        return RewriteOutcome::error_replacing;
    }
    return RewriteOutcome::error_replacing; // not reached: every value is handled above
}

std::optional<Outcome> rewrite_target(const RewriteTarget& target)
{
    OpenedFile file{FileState::missing, {}};
    if (!target.fresh) {
        file = open_regular_at(target.directory, target.name.c_str());
        if (file.state == FileState::unusable)
            return Outcome{RewriteOutcome::error_opening, target.path};
        // Another file since, or the same one written to: it was not judged as it is now.
        if (!file.stream || !file.identity.same_as(target.learnt))
            return Outcome{RewriteOutcome::changed_meanwhile, target.path};
    }
    std::optional<PendingFile> copy = PendingFile::create(target.directory, target.name);
    if (!copy)
        return Outcome{RewriteOutcome::error_creating_temporary, target.path};
    const RewriteOutcome outcome =
        rewrite_client_conf(std::move(file.stream), std::move(*copy), target);
    if (outcome == RewriteOutcome::disabled_now)
        return std::nullopt;
    return Outcome{outcome, target.path};
}
