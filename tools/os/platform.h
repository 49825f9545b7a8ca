// SPDX-License-Identifier: Apache-2.0
// What the tool asks of the operating system, in the tool's own terms, so
// that the commands read the same on every system and each system has one
// file that answers (platform_posix.cpp or platform_windows.cpp, chosen by
// CMake). Errors come back as errno values (0: none), which every C runtime
// defines. Names are bytes as the command line gave them (UTF-8 on
// Windows); files that must appear whole are the core's DurableFile.
#ifndef DAZORID_TOOLS_PLATFORM_H
#define DAZORID_TOOLS_PLATFORM_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "os/acl.h"
#include "fs/durable.h"
#include "fs/names.h"
#include "fs/native.h"

namespace dazorid::platform {

enum class Stream { Input = 0, Output = 1, Error = 2 };

// File is one open file. It closes what it opened when it goes away; the
// standard streams it only borrows.
class File {
public:
    File() = default;
    ~File();
    File(File &&other) noexcept;
    File &operator=(File &&other) noexcept;
    File(const File &) = delete;
    File &operator=(const File &) = delete;

    static File standard(Stream stream);

    bool is_open() const { return native_ != -1; }
    // Closes now; a close that reports an error loses written data.
    int close();
    // Reads at most |size| bytes; |got| is 0 at the end of the file.
    int read(void *data, size_t size, size_t &got) const;
    int write_all(const void *data, size_t size) const;
    // Puts what was written on the disk.
    int sync() const;
    // The system's own handle, for the library's core to read from; the
    // File still owns it.
    dazorid32::detail::NativeHandle native() const;

private:
    friend struct Native;
    std::intptr_t native_ = -1;
    bool owned_ = false;
};

enum class Kind { Missing, Regular, Directory, Other };

// Who owns a file, as far as trusting its content goes.
enum class Owner { Caller, Root, Other };

struct Info {
    Kind kind = Kind::Missing;
    bool link = false;  // the name itself is a symbolic link
    std::uint64_t size = 0;
    unsigned mode = 0;  // access rights, as the nine rwx bits
    // Told by describe of an open file for Detail::Trust only (on POSIX).
    Owner owner = Owner::Caller;
    std::uint64_t owner_id = 0;
    std::uint64_t links = 1;  // the names the file has (hard links)
    // False where the file system shows the same made-up rights for every
    // file (FAT, exFAT, NTFS and SMB mounts): |mode| then says nothing.
    bool modes_kept = true;
    // A file of the kernel's own file systems (/proc, /sys and those mounted
    // under it): its bytes show the system's state, which other processes
    // shape (a process's command line, say), so it holds no one's keys.
    bool kernel_view = false;
    // Together they name the file itself, whatever name reaches it; the
    // inode alone does not (two file systems number their files alike).
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    // What a POSIX ACL grants beyond the nine bits (describe of an open
    // file only).
    FileAcl acl;
};

// Whether |a| and |b| describe one existing file. A file that could not
// say who it is (a pipe or a console on Windows, a handle that Wine hands
// over without an identity) has none, and is no other file.
inline bool same_identity(const Info &a, const Info &b) {
    const bool known = a.device != 0 || a.inode != 0;
    return known && a.kind != Kind::Missing && b.kind != Kind::Missing && a.device == b.device &&
           a.inode == b.inode;
}

// Describes |path| (following symbolic links; |link| from the name itself).
// A missing name is no error: kind Missing, and link set for a link that
// points at nothing.
int describe(const std::string &path, Info &info);
// How much describe of an open file finds out: who may change it (owner,
// rights, ACL, the file system's modes), which a trust check needs and which
// costs further calls on POSIX, or only what the file is and how large.
enum class Detail { Trust, Identity };
int describe(const File &file, Info &info, Detail detail = Detail::Trust);

// Whether opening a FIFO for reading waits for a writer. Without waiting,
// reads of it fail at once: only for files that must be regular anyway.
enum class FifoOpen { WaitForWriter, NoWait };
// Opens |path| for reading.
int open_for_reading(const std::string &path, File &file, FifoOpen fifo = FifoOpen::WaitForWriter);
// Opens a file that is no regular file for writing in place (a device, a
// pipe), as the shell's '>' does: created if the name is free by then, and
// never truncated.
int open_for_writing(const std::string &path, File &file);

// The descriptor that |path| stands for (/dev/stdin, /dev/stdout,
// /dev/stderr, /dev/fd/N, /proc/self/fd/N), or -1 for any other name. Such a
// name is read and written through the descriptor itself, as "-" is: the
// system would open a new file for it, truncating or replacing what the
// shell opened for appending. No name stands for a handle on Windows (CON
// and NUL are devices).
int descriptor_named(const std::string &path);
// Takes a descriptor of this process's own (a copy that shares its offset
// and its appending); EBADF when it is not open.
int share_descriptor(int descriptor, File &file);

// Whether |file| is a terminal (on Windows: a console, not NUL or a pipe).
bool is_terminal(const File &file);

// Whether the caller may write to the file |path| names; 0 when it may.
int may_write(const std::string &path);
// The directory that holds |path| ("." for a bare name), and the last part
// of the name, split as the core splits the names it creates.
inline std::string directory_of(const std::string &path) {
    return dazorid32::detail::split_name(path).directory;
}
inline std::string leaf_of(const std::string &path) {
    return dazorid32::detail::split_name(path).leaf;
}
// What stands in the way of putting a new file at |path| by a rename where
// writing into the old file in place (as the shell's '>' does) would not be
// hindered, or where the rename would change what others see. |info|
// describes |path| (kind Missing for a name to create).
enum class RenameHindrance {
    None,
    NotOwned,    // another user's file, and only root can give a file away
    Sticky,      // another user's file in a sticky directory that is not
                 // the caller's either: the system refuses the rename
    MoreNames,   // its other names would keep the old bytes
    MountPoint,  // something is mounted on the name: no rename replaces it
    Unreadable,  // the directory cannot be opened for reading, which the
                 // flush of the new name needs
};
RenameHindrance rename_hindrance(const std::string &path, const Info &info);
// The system's name of a file as the tool shows names (UTF-8).
std::string shown_native(const dazorid32::detail::NativePath &path);
// The name with every symbolic link resolved.
int resolve(const std::string &path, std::string &real);
// Whether files can be created in |directory|; 0 when they can.
int may_create_in(const std::string &directory);
// Access rights that a new file gets by default.
unsigned default_mode();
// |path| as the system's calls take it (wide on Windows).
dazorid32::detail::NativePath native_path(const std::string &path);

// Whether names reach the tool in UTF-8 whatever the C library's locale
// says: true on Windows, where the platform layer converts every name and
// argument, false where names are the system's bytes.
bool names_in_utf8();

// The most files the process may hold open at once (on POSIX the soft
// limit on descriptors; on Windows, where files are handles, no limit the
// tool could reach).
std::size_t open_files_allowed();
// Grows the process's table of descriptors to hold |count| of them. Call it
// while the process has one thread: Linux grows the table of a process with
// several threads only after every CPU has passed a quiescent state, some
// 20 ms on a virtual machine, and every open of every thread waits for that.
void make_room_for_descriptors(std::size_t count);

// Puts the null device on each standard stream the caller left closed, so
// that no file the tool opens takes its place, and opens it the wrong way
// round, so that a command that uses such a stream fails with "Bad file
// descriptor" instead of reading nothing or writing into the void.
void guard_standard_streams();

// The cleanup list: names to remove when a signal ends the process. Every
// signal whose default action ends the process and that can be caught is in
// the set (not SIGKILL, and not the faults of a crash); one the caller
// ignores stays ignored. SIGXFSZ is ignored, so that a write beyond the
// file size limit fails with EFBIG and the tool says so. It is the tool's
// only state outside of a call.
void remove_on_signals();
#ifndef _WIN32
// That set of signals: every one whose default action ends the process and
// that can be caught, but the faults. The key-text prompt gives the terminal
// its echo back on each of them.
std::vector<int> ending_signals();
#endif
// remember_directory lists the directory |path|, to be removed with
// everything in it, and gives the slot to forget, or -1 when the list is
// full. (Temporary files come through Temporaries.)
int remember_directory(const std::string &path);
void forget(int slot);

// Temporaries reports each temporary name of one DurableFile to the cleanup
// list, as directory and leaf (no length limit on the directory's name).
// Pass watch() to DurableFile::start; it must outlive the file.
class Temporaries {
public:
    Temporaries();
    ~Temporaries();
    Temporaries(const Temporaries &) = delete;
    Temporaries &operator=(const Temporaries &) = delete;
    const dazorid32::detail::TemporaryWatch *watch() const { return &watch_; }

private:
    static void made(void *context, dazorid32::detail::NativeHandle directory,
                     const dazorid32::detail::native_char *leaf);
    static void gone(void *context);
    dazorid32::detail::TemporaryWatch watch_;
    int slot_ = -1;
};

// One entry of a directory: its name (no path) and what it is itself, a
// symbolic link being Other (it is not followed).
struct Entry {
    std::string name;
    Kind kind = Kind::Other;
};
// Lists the directory |path| without "." and "..", in the order the system
// gives; 0 or the errno value of what failed.
int list_directory(const std::string &path, std::vector<Entry> &entries);

// Makes a new directory, readable by its owner only, in the system's place
// for temporary files; |path| is its name.
int make_temporary_directory(const std::string &prefix, std::string &path);

}  // namespace dazorid::platform

#endif
