// Who may read a file, as the kernel decides it for every user.
#pragma once

// Who may read a file: every user, whoever they are and whatever groups they are in, or not.
enum class Readers {
    everyone,
    not_everyone,
    unknown, // something of that could not be learnt
};
// What a path leads to, for every user, as the kernel walks it: name by name, link by link.
struct Reach {
    // Whether every user may read what stands there (and, for a directory, also look inside
    // it): it, and every directory that a name is looked up in on the way, those that links
    // lead through included, allow that to its owner, its group and others, and to every user
    // and group its access control list names. Where nothing stands there, whether every user
    // may look and find it so.
    Readers readers;
    bool there;  // something stands at the end of the way
    bool varies; // the way goes through the process file system: /dev/stdin, /proc/self/fd/N
};
Reach reach(const char* path);
// Whether every user may read what stands at path; unknown where nothing does.
Readers readable_by_everyone(const char* path);
