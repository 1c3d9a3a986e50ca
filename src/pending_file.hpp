// A new version of a file that replaces it whole or not at all.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "descriptors.hpp"
#include "regular_files.hpp"

// A new version of a file, made beside it in the same open directory as a copy named after it
// (".tmp" added: the library reads only names ending in ".conf", so never a copy), and put in
// its place whole or not at all by one commit. Until then, every way out removes the copy.
class PendingFile {
public:
    // Makes the copy of target in directory anew, for writing, readable by root alone; where a
    // copy left by an earlier run stands there, a regular file with no other name, it is
    // removed first. Nothing where anything else stands there.
    static std::optional<PendingFile> create(int directory, std::string target);
    // What, as things stand now, would stop a new version of target in directory: its copy
    // (a name too long for the directory, anything but such a copy at its path, a read-only
    // file system), or the target itself (something mounted over it, or it or the directory
    // immutable or append-only), which no rename gets past. Asked before anything is changed,
    // so that a change that could never be made stops the run before its first.
    enum class Obstacle { none, copy, target };
    static Obstacle obstacle(int directory, const std::string& target);
    // The name of target's copy: a file of that name is the copy's, and removed.
    static std::string copy_of(const std::string& target);
    PendingFile(PendingFile&& other) noexcept;
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;
    PendingFile& operator=(PendingFile&&) = delete;
    ~PendingFile();

    // One line and its newline, flushed, so that no part of it is held back in memory.
    bool write(std::string_view line);

    // What the new version is to replace, as it was judged.
    struct Replaced {
        // What stood at the target's name, a link not followed; nothing where nothing did.
        std::optional<Identity> entry;
        // The file read, open under a read lease that no one has broken; -1 where it was not
        // read, or its file system gives no leases.
        int leased = -1;
        // What was copied from it is what was judged, byte for byte.
        bool read_as_judged = true;
    };
    enum class Commit {
        done,         // the copy is the file now, on disk
        not_written,  // the copy could not be finished; the file is as it was
        changed,      // the file is no longer what was judged, and is left as it is now
        not_replaced, // the rename failed, or could not be made durable
    };
    // Gives the copy its owner, group, access control list (or none, whatever the directory's
    // default list gave it), mode and security labels, as those of the file it replaces, so
    // that no one may use the new version who could not use the old (set-id bits are cleared by
    // a change of owner, so the mode comes after it), and syncs and closes it: without that sync
    // a crash soon after the rename can leave an empty file. Then puts it in place, only while
    // the target is still what was judged: looked at once the copy is synced, and again at the
    // replacement itself, where the kernel can exchange the two names (a writer that renames
    // over the target in between is caught there, and its file put back); the lease tells of
    // any writer in place. Last, syncs the directory, without which the new entry is not on disk.
    Commit commit(const Attributes& attributes, const Replaced& replaced);

private:
    PendingFile(int directory, std::string target, Stream stream) noexcept;
    [[nodiscard]] std::string copy_name() const;
    [[nodiscard]] bool still_judged(const Replaced& replaced) const;
    Commit put_in_place(const Replaced& replaced, const Identity& copy);
    // Where the file system can neither exchange two names nor make a name that is new only.
    [[nodiscard]] bool move_without_exchange(const char* from, const char* to,
                                             bool to_new_name) const;
    int directory_; // held by the caller for as long as this lives
    std::string target_;
    Stream stream_;
    bool pending_ = true;
};
