// How the kernel resolves a path: name by name from the root, following every symbolic link on
// the way, relative or not.
#pragma once

#include <functional>
#include <optional>
#include <string>

enum class Walk {
    reached,    // every name looked up; the end reached, links and all followed
    stopped,    // the caller stopped it
    unresolved, // a name is not there, or is no directory, or the links go round: the kernel
                // fails the path too
    failed,     // a name could not be looked up or a link read
};
// Walks path, an absolute one, calling searched for every directory that a name is looked up in,
// in the order the kernel looks them up, those that links on the way lead through included;
// false from searched stops the walk there. reached is the path the walk came to, without a link
// in it.
Walk walk_path(const char* path, const std::function<bool(const std::string& directory)>& searched,
               std::string& reached);

// Whether the directory at path is in the process file system (/proc), where what a name leads
// to differs from one process to the next; nothing where that cannot be learnt.
std::optional<bool> in_process_files(const std::string& path);
