// Preloaded into the tool to halt it at one call, so that a test can run another writer of the
// same files right there. HALT_AT="NAME:N" halts before the N-th call of NAME (openat, of a path
// that ends in HALT_PATH; getline; renameat2; symlinkat), or after it for fsync, so that the copy
// is on disk when the other writer runs. Halted, it writes its process id and a newline on
// descriptor 7 and waits for a newline on descriptor 8, both of them opened by the test.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

// Counts the calls of name; true at the one to halt at.
bool halts_at(const char* name)
{
    static int calls = 0;
    const char* at = std::getenv("HALT_AT");
    const std::size_t length = std::strlen(name);
    return at != nullptr && std::strncmp(at, name, length) == 0 && at[length] == ':' &&
           ++calls == std::atoi(at + length + 1);
}

void halt()
{
    (void)dprintf(7, "%d\n", static_cast<int>(::getpid()));
    char c = 0;
    while (::read(8, &c, 1) == 1 && c != '\n') {
    }
}

template <typename Function> Function next(const char* name)
{
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

bool ends_with(const char* text, const char* end)
{
    const std::size_t size = std::strlen(text);
    const std::size_t end_size = std::strlen(end);
    return size >= end_size && std::strcmp(text + size - end_size, end) == 0;
}

} // namespace

extern "C" int openat(int directory, const char* path, int flags, ...)
{
    mode_t mode = 0;
    if ((flags & O_CREAT) != 0) {
        va_list arguments;
        va_start(arguments, flags);
        mode = va_arg(arguments, mode_t);
        va_end(arguments);
    }
    const char* suffix = std::getenv("HALT_PATH");
    if (suffix != nullptr && ends_with(path, suffix) && halts_at("openat"))
        halt();
    static const auto real = next<int (*)(int, const char*, int, ...)>("openat");
    return real(directory, path, flags, mode);
}

// getline, which the C library's headers make a call of __getdelim where the compiler optimises.
extern "C" ssize_t __getdelim(char** line, size_t* size, int delimiter, FILE* stream)
{
    if (halts_at("getline"))
        halt();
    static const auto real = next<ssize_t (*)(char**, size_t*, int, FILE*)>("__getdelim");
    return real(line, size, delimiter, stream);
}

// Named by its symbol alone: where the headers define getline inline, a definition under its
// own name would be a second one.
extern "C" ssize_t getline_call(char** line, size_t* size, FILE* stream) __asm__("getline");
extern "C" ssize_t getline_call(char** line, size_t* size, FILE* stream)
{
    return __getdelim(line, size, '\n', stream);
}

extern "C" int fsync(int fd)
{
    static const auto real = next<int (*)(int)>("fsync");
    const int result = real(fd);
    if (halts_at("fsync"))
        halt();
    return result;
}

extern "C" int renameat2(int from_directory, const char* from, int to_directory, const char* to,
                         unsigned flags)
{
    if (halts_at("renameat2"))
        halt();
    static const auto real =
        next<int (*)(int, const char*, int, const char*, unsigned)>("renameat2");
    return real(from_directory, from, to_directory, to, flags);
}

extern "C" int symlinkat(const char* target, int directory, const char* path)
{
    if (halts_at("symlinkat"))
        halt();
    static const auto real = next<int (*)(const char*, int, const char*)>("symlinkat");
    return real(target, directory, path);
}
