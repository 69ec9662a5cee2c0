// The key commands of the built tool on a virtual host: a key made and used
// from the command line, secrets from files and standard input only.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "tests/cli/cli_run.h"

namespace trennic::testing {
namespace {

namespace fs = std::filesystem;

// Gives every test a fresh folder and a virtual host with one drive at letter E, so passwords and
// keys set by one test never reach another. Path() names a file in the folder, File() also fills
// it, and Key() runs a key command on the host.
class KeyCli : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("trennic-keycli-" + std::to_string(::getpid()));
        // The folder name holds only the process id, so one left by an earlier process with the
        // same id is cleared first.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        host_ = Path("host");
        ASSERT_EQ(
            Tool("sim create " + host_ + " --letter E --chip 0x16031109 --capacity 600064").status,
            0);
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string Path(const std::string& name) const { return (dir_ / name).string(); }
    // The stream is a temporary, closed before the path is returned, so the tool sees the whole
    // text. Using a name again replaces the old content.
    std::string File(const std::string& name, const std::string& text) const {
        std::ofstream(Path(name)) << text;
        return Path(name);
    }
    // The arguments join the command line unchanged; the host option has to stand before the key
    // command.
    trennic::testing::Run Key(const std::string& args) const {
        return Tool("--sim " + host_ + " key " + args);
    }

    fs::path dir_;
    std::string host_;
};

TEST_F(KeyCli, MakeAndUseAKey) {
    const std::string key = File("key.txt", "0xfeed0001\n");
    // In a data entry the first size is the public part and the second the private one. M counts
    // in MiB and a bare number in sectors, so 50M is 102400 sectors and protected=2000 is 2000
    // sectors.
    auto made = Key("format E hidden=1M,data=100M+50M,protected=2000 --yes --key-file " + key);
    ASSERT_EQ(made.status, 0) << made.err;
    auto config = Tool("--sim " + host_ + " --json key config E");
    ASSERT_EQ(config.status, 0) << config.err;
    const auto j = nlohmann::json::parse(config.out);
    ASSERT_EQ(j["luns"].size(), 3u);
    // The configuration lists the hidden area as entry 0, and its 1M is 2048 sectors. The data LUN
    // follows as entry 1, although the export and read commands below count it as LUN 0.
    EXPECT_EQ(j["luns"][0]["publicSectors"], 2048);
    EXPECT_EQ(j["luns"][1]["privateSectors"], 102400);
    EXPECT_EQ(j["luns"][2]["type"], "write-protected LUN");

    // A password too long for the drive is refused, not cut.
    EXPECT_EQ(Key("passwd E --password-file " + File("long.txt", "\n12345678901234567\n")).status,
              1);
    auto passwd = Key("passwd E --hint usual --password-file " + File("pw.txt", "\nsecret\n"));
    ASSERT_EQ(passwd.status, 0) << passwd.err;
    EXPECT_EQ(Key("login E --password-file " + File("bad.txt", "wrong\n")).status, 1);
    // A dash as the file name reads the secret from standard input. For a login that is a single
    // line.
    auto login =
        Tool("--sim " + host_ + " key login E --password-file - < " + File("good.txt", "secret\n"));
    ASSERT_EQ(login.status, 0) << login.err;
    // The tool must not repeat the password in its output.
    EXPECT_EQ(login.out.find("secret"), std::string::npos);
    ASSERT_EQ(Tool("sim export " + host_ + " E --lun 0 --private " + Path("p.img")).status, 0);
    // The login opened the private part: 102400 sectors of 512 bytes. After the logout the same
    // export must fail.
    EXPECT_EQ(fs::file_size(Path("p.img")), 102400u * 512);
    ASSERT_EQ(Key("logout E").status, 0);
    EXPECT_NE(Tool("sim export " + host_ + " E --lun 0 --private " + Path("p.img")).status, 0);

    auto read = Key("read E " + Path("hidden.bin") + " --area hidden --count 2 --key-file " + key);
    ASSERT_EQ(read.status, 0) << read.err;
    EXPECT_EQ(fs::file_size(Path("hidden.bin")), 1024u);
    // Area numbers count only the real LUNs, so 1 is the write-protected one and 2 does not exist.
    // The hidden area is addressed by name and needs the key.
    EXPECT_EQ(Key("read E " + Path("x.bin") + " --area 1 --count 1").status, 0);
    EXPECT_EQ(Key("read E " + Path("x.bin") + " --area 2 --count 1").status, 1);  // no third LUN
    // The key file holds the old key, then the new one, which may be written with or without 0x.
    auto change = Key("access-key E --key-file " + File("keys.txt", "0xfeed0001\n77\n"));
    ASSERT_EQ(change.status, 0) << change.err;
    // The same old key is refused now, which proves that the change took effect.
    EXPECT_EQ(Key("access-key E --key-file " + File("old.txt", "0xfeed0001\n1\n")).status, 1);
    ASSERT_EQ(Key("readonly E on").status, 0);
    auto status = Tool("--sim " + host_ + " --json key status E");
    ASSERT_EQ(status.status, 0) << status.err;
    const auto state = nlohmann::json::parse(status.out);
    EXPECT_EQ(state["readOnly"], true);
    // Logging out closed the private part but did not remove the password.
    EXPECT_EQ(state["passwordRegistered"], true);
    ASSERT_EQ(Key("reset E").status, 0);
}

TEST_F(KeyCli, RefusesBadLayoutsAndMissingSecrets) {
    // In order: no size, an unknown unit, a hidden area in two parts, a missing second size, an
    // unknown kind. The last entry is valid and shows that an odd number of sectors is accepted.
    const char* bad[] = {"data", "data=10X", "hidden=1M+1M", "data=5+", "floppy=10", "data=1025"};
    for (const char* layout : bad) {
        SCOPED_TRACE(layout);
        auto run = Key(std::string("format E ") + layout + " --yes --key-file /dev/null");
        if (std::string(layout) == "data=1025") {
            EXPECT_EQ(run.status, 0) << run.err;  // sectors, not bytes
            continue;
        }
        EXPECT_EQ(run.status, 2);
        EXPECT_NE(run.err.find("key format"), std::string::npos) << run.err;
    }
    // Four entries are allowed, but not a fourth LUN: the message says why.
    auto fourth = Key("format E --yes data=100,data=100,data=100,image=100");
    // The layout itself can be read, so this is not the usage error 2 of the loop above but a
    // refusal with status 1.
    EXPECT_EQ(fourth.status, 1);
    EXPECT_NE(fourth.err.find("as many LUNs as the drive holds"), std::string::npos) << fourth.err;
    // A hidden area needs a key; without a terminal nobody can be asked.
    auto noKey = Tool("--sim " + host_ + " key format E --yes hidden=8,data=100 < /dev/null");
    EXPECT_EQ(noKey.status, 2);
    // In a layout file a size may be text with a unit or a plain number of sectors; both forms
    // appear in the first entry.
    const std::string layout = File("layout.json",
                                    R"([{"type": "data", "public": "1M", "private": 500},
                                        {"type": "image", "size": 64}])");
    auto fromFile = Key("format E --yes --layout-file " + layout);
    ASSERT_EQ(fromFile.status, 0) << fromFile.err;
    // A field the tool does not know is an error, so a misspelled one cannot be passed over in
    // silence.
    EXPECT_EQ(Key("format E --yes --layout-file " +
                  File("bad.json", R"([{"type": "data", "size": 1, "color": 2}])"))
                  .status,
              2);
}

// A NUL or another control character in a secret would reach the drive as
// something other than what was given (the drive ends a password at a NUL):
// such a secret is refused with 2 and nothing changes.
TEST_F(KeyCli, SecretsWithControlCharactersAreRefused) {
    // The known starting state: a hidden area under key 0x77 and the password OLD. The end of the
    // test uses both again.
    ASSERT_EQ(
        Key("format E --yes hidden=1M,data=2000+2000 --key-file " + File("k.txt", "0x77\n")).status,
        0);
    ASSERT_EQ(Key("passwd E --password-file " + File("pw.txt", "\nOLD\n")).status, 0);
    // Strings with a NUL are built with an explicit length, since a plain literal would end at the
    // NUL. "OLD\n\0Rest\n" is 10 bytes. In the last case the space after \0 keeps the 2 from
    // joining the octal escape.
    struct Case {
        const char* what;
        std::string command, input;
    } cases[] = {
        {"NUL in the new password", "passwd E --password-file -", std::string("OLD\n\0Rest\n", 10)},
        {"NUL in the old password", "passwd E --password-file -", std::string("OL\0D\nnew\n", 9)},
        {"escape in the new password", "passwd E --password-file -", "OLD\nab\x1b[0m\n"},
        {"tab in a login", "login E --password-file -", "OLD\t\n"},
        {"NUL in an access key", "access-key E --key-file -", std::string("0x77\n0x1\0 2\n", 12)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        {
            // The inner block closes the stream before the tool reads the file; with the stream
            // still open, the text could be sitting in its buffer.
            std::ofstream in(Path("input.bin"), std::ios::binary);
            in.write(c.input.data(), static_cast<std::streamsize>(c.input.size()));
        }
        auto run = Tool("--sim " + host_ + " key " + c.command + " < " + Path("input.bin"));
        EXPECT_EQ(run.status, 2) << run.err;
        EXPECT_NE(run.err.find("control character"), std::string::npos) << run.err;
    }
    // Nothing changed: the password and the access key are the old ones.
    auto login = Key("login E --password-file " + File("old.txt", "OLD\n"));
    EXPECT_EQ(login.status, 0) << login.err;
    auto read =
        Key("read E " + Path("h.bin") + " --area hidden --key-file " + File("k2.txt", "0x77\n"));
    EXPECT_EQ(read.status, 0) << read.err;
}

TEST_F(KeyCli, LayoutFileThatIsAFolder) {
    auto run = Key("format E --yes --layout-file " + dir_.string());
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("is a folder"), std::string::npos) << run.err;
}

// An encrypted-scheme drive with a password, switched out: its private parts
// cannot be written readably, and the format says to log in.
TEST_F(KeyCli, EncryptedFormatAsksForTheLogin) {
    // This test makes a second host beside the one from SetUp, because its drive needs a chip and
    // a security setting that the plain create command above does not give.
    const std::string enc = Path("enc");
    const std::string description = File("enc.json", R"({"drives": [{"chipId": "0x28060200",
        "device": {"extendedSecurity": true},
        "luns": [{"capacity": 600064, "letter": "E", "type": "removable"}]}]})");
    ASSERT_EQ(Tool("sim create " + enc + " --from " + description).status, 0);
    // Key() is bound to the fixture's host, so this does the same for the second one.
    auto key = [&](const std::string& args) { return Tool("--sim " + enc + " key " + args); };
    // With no password set yet, the format needs no login.
    ASSERT_EQ(key("format E --yes data=10M+10M").status, 0);
    // Setting the password, logging in and logging out leave the drive with a password and its
    // private part closed, the state in which the next format has to be refused.
    ASSERT_EQ(key("passwd E --password-file " + File("p.txt", "\npw\n")).status, 0);
    ASSERT_EQ(key("login E --password-file " + File("p1.txt", "pw\n")).status, 0);
    ASSERT_EQ(key("logout E").status, 0);
    auto run = key("format E --yes data=10M+10M");
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("log in first"), std::string::npos) << run.err;
    ASSERT_EQ(key("login E --password-file " + File("p2.txt", "pw\n")).status, 0);
    // The same layout as the refused format, so the login is the only difference between failure
    // and success.
    auto again = key("format E --yes data=10M+10M");
    EXPECT_EQ(again.status, 0) << again.err;
}

}  // namespace
}  // namespace trennic::testing
