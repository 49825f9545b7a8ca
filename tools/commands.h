// The subcommands of dazorid. Each returns the exit status or throws Failure.
#ifndef DAZORID_TOOLS_COMMANDS_H
#define DAZORID_TOOLS_COMMANDS_H

#include <string>
#include <vector>

#include "dazorid32.h"

namespace dazorid {

struct GenkeyOptions {
    std::string out;  // empty: standard output
};

struct CipherOptions {
    std::string input = "-";
    std::string output = "-";
    std::string key_file;
    std::string key_text;
    bool base64 = false;
};

struct Md5Options {
    std::vector<std::string> files;
    bool check = false;
};

struct RsaKeygenOptions {
    std::string out;  // empty: standard output
};

struct RsaCryptOptions {
    std::string key;
    std::string number = "-";
};

int run_genkey(const GenkeyOptions &options);
int run_encrypt(const CipherOptions &options);
int run_decrypt(const CipherOptions &options);
int run_md5(const Md5Options &options);
int run_rsa_keygen(const RsaKeygenOptions &options);
int run_rsa_encrypt(const RsaCryptOptions &options);
int run_rsa_decrypt(const RsaCryptOptions &options);
int run_demo();

// Keys is a triple-DES key record that is wiped when it goes away.
struct Keys {
    DESede_key_schedule record;
    Keys();
    ~Keys();
    Keys(const Keys &) = delete;
    Keys &operator=(const Keys &) = delete;
};

// load_key_file fills |keys| from the key file |path| with DESede_get_key,
// which creates the file when it is missing and |may_create| allows that.
// Fails with a message naming the file when any key is refused.
void load_key_file(const std::string &path, Keys &keys, bool may_create);

// load_key_text fills |keys| from a file holding one key text line as
// DESede_genkey makes it.
void load_key_text(const std::string &path, Keys &keys);

}  // namespace dazorid

#endif
