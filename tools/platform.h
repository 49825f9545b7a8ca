// SPDX-License-Identifier: Apache-2.0
// What the tool asks of the operating system, in the tool's own terms, so
// that the commands read the same on every system and each system has one
// file that answers (platform_posix.cpp or platform_windows.cpp, chosen by
// CMake). Errors come back as errno values (0: none), which every C runtime
// defines. Names are bytes as the command line gave them (UTF-8 on
// Windows).
#ifndef DAZORID_TOOLS_PLATFORM_H
#define DAZORID_TOOLS_PLATFORM_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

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

private:
    friend struct Access;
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
    Owner owner = Owner::Caller;
    std::uint64_t owner_id = 0;
    // False where the file system shows the same made-up rights for every
    // file (FAT, exFAT, NTFS and SMB mounts): |mode| then says nothing.
    bool modes_kept = true;
    // Together they name the file itself, whatever name reaches it.
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
};

// Describes |path| (following symbolic links; |link| from the name itself).
// A missing name is no error: kind Missing, and link set for a link that
// points at nothing.
int describe(const std::string &path, Info &info);
int describe(const File &file, Info &info);

// Opens |path| for reading. |no_wait| opens a FIFO without waiting for a
// writer; reads of it then fail at once, so only use it for files that must
// be regular anyway.
int open_for_reading(const std::string &path, File &file, bool no_wait = false);
// Opens a file that is no regular file for writing in place (a device, a
// pipe), as the shell's '>' does: created if the name is free by then, and
// never truncated.
int open_for_writing(const std::string &path, File &file);
// Whether the caller may write to the file |path| names; 0 when it may.
int may_write(const std::string &path);
// The folder that holds |path| ("." for a bare name), and the last part of
// the name.
std::string folder_of(const std::string &path);
std::string leaf_of(const std::string &path);
// The name with every symbolic link resolved.
int resolve(const std::string &path, std::string &real);
// Whether files can be created in |folder|; 0 when they can.
int may_create_in(const std::string &folder);
// Access rights that a new file gets by default.
unsigned default_mode();

// PendingFile is the content of a file that appears at its name only once
// it is complete and on the disk; until commit nothing at |target| changes,
// and a PendingFile dropped without commit leaves nothing behind.
class PendingFile {
public:
    // The names that a PendingFile may leave behind when the process is
    // killed outright start with this.
    static constexpr const char *kTemporaryPrefix = ".dazorid-";

    PendingFile() = default;
    ~PendingFile();
    PendingFile(const PendingFile &) = delete;
    PendingFile &operator=(const PendingFile &) = delete;

    // Starts a file for |target| with access rights |mode|.
    int start(const std::string &target, unsigned mode);
    int write_all(const void *data, size_t size) { return file_.write_all(data, size); }
    // Puts the file at its name, replacing what was there.
    int commit_replacing();
    // Puts the file at its name only while the name is free: EEXIST when
    // it is taken.
    int commit_new();

private:
    int sync_folder() const;
    void drop_temporary();
    File file_;
    std::string target_;
    std::string folder_;
    bool unnamed_ = false;
    std::string temporary_;  // the file's own name, while it has one
    int slot_ = -1;          // in the cleanup list
};

// Runs |body| with standard output going into |printed| instead.
int capture_output(const std::function<void()> &body, std::string &printed);

// Puts the null device on each standard stream the caller left closed, so
// that no file the tool opens takes its place, and opens it the wrong way
// round, so that a command that uses such a stream fails with "Bad file
// descriptor" instead of reading nothing or writing into the void.
void guard_standard_streams();

// The cleanup list: names to remove when SIGINT, SIGTERM, SIGHUP or SIGPIPE
// ends the process (a folder with everything in it). It is the tool's only
// state outside of a call. remember gives the slot to forget, or -1 when
// the list is full or the name too long.
void remove_on_signals();
int remember(const std::string &path, bool folder);
void forget(int slot);

// Makes a new folder, readable by its owner only, in the system's place for
// temporary files; |path| is its name.
int make_temporary_folder(const std::string &prefix, std::string &path);

}  // namespace dazorid::platform

#endif
