// The autostart service's text: name rules, the unit as systemd reads it, shell quoting and the
// device shortcuts' bytes. The unit is checked by this machine's systemd: `systemd-analyze verify`
// must accept it, and the command line it parsed (from its debug dump, after specifiers and
// C escapes) must give bash the typed command once "$$" has become "$", the one substitution
// systemd leaves for the moment it starts the service.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "remote/autostart_install.h"
#include "remote/autostart_unit.h"
#include "remote/device_commands.h"

namespace korvanex {
namespace {

namespace fs = std::filesystem;

TEST(ServiceName, TypedNamesAreAcceptedAsTheirFileOrRefusedWithTheirReason) {
  struct Case {
    const char* label;
    std::string typed;
    ServiceNameProblem problem;
    // A null pointer leaves out the comparison of names. Refused names use it, and so does the
    // accepted one of 247 characters, where only the verdict counts.
    const char* file_name;  // when accepted
  };
  const std::vector<Case> cases = {
      {"suffix in any case, blanks around", "  myapp.SERVICE  ", ServiceNameProblem::None, "myapp.service"},
      {"blank between name and suffix", "myapp .service", ServiceNameProblem::None, "myapp.service"},
      {"plain", "sensor_logger-2.v1", ServiceNameProblem::None, "sensor_logger-2.v1.service"},
      {"only the suffix", ".service", ServiceNameProblem::Empty, nullptr},
      {"only blanks", " \t ", ServiceNameProblem::Empty, nullptr},
      {"slash", "a/b", ServiceNameProblem::PathCharacter, nullptr},
      {"backslash", "a\\b", ServiceNameProblem::PathCharacter, nullptr},
      {"colon", "a:b", ServiceNameProblem::PathCharacter, nullptr},
      {"template at sign", "app@", ServiceNameProblem::Template, nullptr},
      {"blank inside", "a b", ServiceNameProblem::BadCharacter, nullptr},
      {"Chinese", "服务", ServiceNameProblem::BadCharacter, nullptr},
      {"quote", "it's", ServiceNameProblem::BadCharacter, nullptr},
      {"leading dash reads as an option", "-now", ServiceNameProblem::BadCharacter, nullptr},
      {"300 characters", std::string(300, 'a'), ServiceNameProblem::TooLong, nullptr},
      {"247 characters fit 255 with the suffix", std::string(247, 'a'), ServiceNameProblem::None, nullptr},
      {"248 characters do not", std::string(248, 'a'), ServiceNameProblem::TooLong, nullptr},
  };
  for (const auto& c : cases) {
    ServiceName name = check_service_name(c.typed);
    // The label goes into the message because all rows share this line, and a failing row does not
    // stop the later ones.
    EXPECT_EQ(name.problem, c.problem) << c.label;
    if (c.file_name) {
      EXPECT_EQ(name.file_name(), c.file_name) << c.label;
      // The unit's path is the fixed systemd folder plus the file name, so "myapp .service" ends
      // up as /etc/systemd/system/myapp.service.
      EXPECT_EQ(name.remote_path(), std::string("/etc/systemd/system/") + c.file_name) << c.label;
    }
  }
}

TEST(ShellQuote, BareOnlyForSafeCharactersElseSingleQuoted) {
  EXPECT_EQ(shell_quote("my-app_1.service"), "my-app_1.service");
  EXPECT_EQ(shell_quote("/etc/systemd/system/a@b%c+d=e:f,g"), "/etc/systemd/system/a@b%c+d=e:f,g");
  EXPECT_EQ(shell_quote("a b"), "'a b'");
  // Nothing can escape a single quote inside single quotes, so the quoting closes, adds the quote
  // in double quotes and opens again: 'it', "'" and 's' join to it's.
  EXPECT_EQ(shell_quote("it's"), "'it'\"'\"'s'");
  // An empty word needs its quotes, or the shell would drop the argument and the following ones
  // would move up.
  EXPECT_EQ(shell_quote(""), "''");
  EXPECT_EQ(shell_quote("$(reboot)"), "'$(reboot)'");
}

// ---- The unit as this machine's systemd reads it ----

struct VerifyResult {
  // This stays at -1 when the command cannot be started, so it cannot pass for success. Otherwise
  // it holds the wait status from pclose, which is 0 only for a normal exit with code 0.
  int status = -1;
  std::string output;
};

VerifyResult verify_unit(const fs::path& file) {
  // The debug level brings out the dump with the parsed command line, and 2>&1 joins standard
  // error to the one stream popen reads. The single quotes hold as long as the path itself
  // contains none.
  std::string line = "SYSTEMD_LOG_LEVEL=debug systemd-analyze verify '" + file.string() + "' 2>&1";
  VerifyResult result;
  if (FILE* p = ::popen(line.c_str(), "r")) {
    char buf[4096];
    // Reading goes on to the end of the stream before pclose waits, so the child cannot hang on a
    // full pipe.
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) result.output.append(buf, n);
    result.status = ::pclose(p);
  }
  return result;
}

// The words of a "Command Line:" line of systemd's dump, which writes each word in double quotes
// when it needs them, with C escapes (\n, \t, \", \\, \$, octal \NNN).
std::vector<std::string> dump_words(const std::string& dump) {
  std::vector<std::string> words;
  // Only the first such line is read, which is enough for a unit with one command. Without any the
  // list stays empty, and the caller's count of words fails.
  auto at = dump.find("Command Line: ");
  if (at == std::string::npos) return words;
  // "Command Line: " is 14 characters long, hence both uses of 14. If no line break follows, the
  // count becomes very large and substr stops at the end of the text.
  std::string line = dump.substr(at + 14, dump.find('\n', at) - at - 14);
  std::string word;
  // Whether a word has begun is kept apart from its text, so that a pair of quotes with nothing
  // between them still counts as an empty word.
  bool in_word = false, quoted = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    // Only a blank outside quotes ends a word; several in a row add nothing, since in_word is
    // already false after the first.
    if (!quoted && c == ' ') {
      if (in_word) words.push_back(word);
      word.clear();
      in_word = false;
      continue;
    }
    in_word = true;
    if (c == '"') {
      quoted = !quoted;
    } else if (c == '\\' && i + 1 < line.size()) {
      // The escaped character is consumed here, so an escaped quote joins the word and does not
      // open or close quoting.
      char e = line[++i];
      switch (e) {
        case 'n': word += '\n'; break;
        case 't': word += '\t'; break;
        case 'r': word += '\r'; break;
        case 'a': word += '\a'; break;
        case 'b': word += '\b'; break;
        case 'f': word += '\f'; break;
        case 'v': word += '\v'; break;
        default:
          // An octal escape has three digits, of which e is the first. For \344 the digits "344"
          // give 228, the byte E4, and i moves on by two so that the loop's own step lands behind
          // them.
          if (e >= '0' && e <= '7' && i + 2 < line.size()) {
            word += char(std::stoi(line.substr(i, 3), nullptr, 8));
            i += 2;
          } else {
            word += e;  // \\ \" \$ \'
          }
      }
    } else {
      word += c;
    }
  }
  // The last word has no blank after it to end it, so it is added here.
  if (in_word) words.push_back(word);
  return words;
}

// systemd's last substitution, made when the service starts: "$$" is a "$".
std::string undouble_dollars(const std::string& word) {
  std::string out;
  for (std::size_t i = 0; i < word.size(); ++i) {
    out += word[i];
    // The second dollar of a pair is skipped after the first was copied, so pairs are taken from
    // the left: "$$$$" becomes "$$", and a single dollar stays.
    if (word[i] == '$' && i + 1 < word.size() && word[i + 1] == '$') ++i;
  }
  return out;
}

class UnitText : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping here keeps the test body from running, but TearDown still runs; dir_ is then empty
    // and there is nothing to remove.
    if (std::system("command -v systemd-analyze >/dev/null 2>&1") != 0)
      GTEST_SKIP() << "systemd-analyze is not installed (scripts/deps.sh installs systemd)";
    dir_ = fs::temp_directory_path() / ("korvanex-unit-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  fs::path write(const std::string& file_name, const std::string& text) {
    fs::path path = dir_ / file_name;
    // The stream is a temporary that closes at the end of this statement, so the text is on disk
    // before the path is returned. Binary mode leaves the line ends as they are.
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  fs::path dir_;
};

TEST_F(UnitText, EveryTypedCommandReachesBashByteForByte) {
  struct Case {
    const char* label;
    std::string command;
  };
  const std::vector<Case> cases = {
      {"plain", "/usr/bin/python3 /home/pi/app.py"},
      {"single quotes", "echo 'it works' && echo it's"},
      {"double quotes", "echo \"a b\" \"\""},
      {"dollar variables", "cd \"$HOME\" && echo ${USER:-nobody} $1 $$"},
      {"percent specifiers", "date +%H:%M; echo %h %n %%"},
      {"backslashes", "printf 'a\\tb\\\\n' \\; echo \\\\"},
      {"two lines", "cd /opt/app\n./run.sh --loop"},
      {"CR LF lines and a tab", "echo one\r\n\techo two"},
      {"trailing backslash", "echo done \\"},
      {"Chinese text", "echo 你好，世界 > /tmp/问候.txt"},
      {"a lone semicolon word and a control character", "true ; echo \x01 x\x7f"},
  };
  for (const auto& c : cases) {
    std::string unit = autostart_unit_text("demo", "root", c.command);
    // Each round overwrites the same file, so the verifier sees just the unit of the current case.
    fs::path file = write("demo.service", unit);
    VerifyResult verified = verify_unit(file);
    EXPECT_EQ(verified.status, 0) << c.label << "\n" << unit << "\n" << verified.output.substr(0, 2000);
    std::vector<std::string> words = dump_words(verified.output);
    // The words are indexed below, so a wrong count has to end the test. It also shows that
    // blanks, quotes and line breaks in the command did not split it into further arguments.
    ASSERT_EQ(words.size(), 3u) << c.label << ": " << verified.output.substr(0, 2000);
    EXPECT_EQ(words[0], "/bin/bash") << c.label;
    EXPECT_EQ(words[1], "-c") << c.label;
    // The dump still carries doubled dollars: "$$1 $$$$" goes back to "$1 $$" before it is
    // compared with what was typed.
    EXPECT_EQ(undouble_dollars(words[2]), c.command) << c.label;
  }
}

TEST_F(UnitText, UnitStartsAtBootAsTheLoginUser) {
  std::string unit = autostart_unit_text("sensor", "pi", "echo hi");
  // The whole text is compared, so the order of the lines counts, and so does the absence of a
  // line break after the last one.
  EXPECT_EQ(unit,
            "[Unit]\n"
            "Description=sensor (autostart)\n"
            "After=network.target\n"
            "[Service]\n"
            "Type=simple\n"
            "User=pi\n"
            "Environment=DISPLAY=:0\n"
            "ExecStart=/bin/bash -c \"echo hi\"\n"
            "Restart=always\n"
            "RestartSec=10\n"
            "StandardOutput=journal\n"
            "StandardError=journal\n"
            "[Install]\n"
            "WantedBy=multi-user.target");
}

TEST(UnitTextErrors, CommandsAndUsersThatCannotBeWrittenAreRefused) {
  // The length of 8 is given because a string built from the literal alone would end at the zero
  // byte and hold just "echo ".
  EXPECT_THROW((void)autostart_unit_text("a", "pi", std::string("echo \0 x", 8)), std::invalid_argument);
  EXPECT_THROW((void)autostart_unit_text("a", "", "echo"), std::invalid_argument);
  // A line break in the user name would put a second User= line into the unit, so the name is
  // refused.
  EXPECT_THROW((void)autostart_unit_text("a", "pi\nUser=root", "echo"), std::invalid_argument);
  // systemd expands %n in a unit, so the percent sign is doubled to stand for itself.
  EXPECT_NE(autostart_unit_text("a", "o%n", "echo").find("User=o%%n\n"), std::string::npos);
}

// ---- Commands sent to the board ----

TEST(AutostartCommands, NonRootGoesThroughSudoWithoutAskingRootDoesNotNeedSudo) {
  ServiceName name = check_service_name("sensor");
  AutostartCommands user = autostart_commands(name, false, "/tmp/korvanex-0123.service");
  EXPECT_EQ(user.install, "sudo -n install -m 0644 /tmp/korvanex-0123.service /etc/systemd/system/sensor.service");
  EXPECT_EQ(user.cleanup, "rm -f /tmp/korvanex-0123.service");
  EXPECT_EQ(user.reload, "sudo -n systemctl daemon-reload");
  EXPECT_EQ(user.enable, "sudo -n systemctl enable sensor.service");
  EXPECT_EQ(user.is_enabled, "systemctl is-enabled sensor.service");
  EXPECT_EQ(user.start, "sudo -n systemctl start sensor.service");
  // These lines leave out -n, so that sudo can prompt in the terminal. The && chain stops at the
  // first failure, so the temporary file is deleted only after it was installed, and the last
  // command's answer shows the final state.
  EXPECT_EQ(user.in_terminal,
            "sudo install -m 0644 /tmp/korvanex-0123.service /etc/systemd/system/sensor.service && "
            "rm -f /tmp/korvanex-0123.service && sudo systemctl daemon-reload && "
            "sudo systemctl enable sensor.service && systemctl is-enabled sensor.service");

  // With root and no temporary path there is nothing to move, so the install command is empty, and
  // the others drop the sudo prefix.
  AutostartCommands root = autostart_commands(name, true, "");
  EXPECT_EQ(root.install, "");
  EXPECT_EQ(root.reload, "systemctl daemon-reload");
  EXPECT_EQ(root.enable, "systemctl enable sensor.service");
}

TEST(AutostartCommands, SftpNotFoundAnswersAndSudoPasswordAreRecognised) {
  EXPECT_TRUE(sftp_error_means_missing(2, "SFTP server: No such file"));
  // Code 4 is SFTP's general failure, so the message has to decide; the same code with the bare
  // text "Failure" is not taken as missing.
  EXPECT_TRUE(sftp_error_means_missing(4, "No such file or directory"));  // a failure that says why
  EXPECT_FALSE(sftp_error_means_missing(3, "Permission denied"));
  EXPECT_FALSE(sftp_error_means_missing(4, "Failure"));
  EXPECT_FALSE(sftp_error_means_missing(7, "No such file"));  // the connection was lost: not an answer

  EXPECT_TRUE(sudo_wants_password({1, "sudo: a password is required"}));
  // The exit status counts along with the text: a command that succeeded needs no password,
  // whatever it printed.
  EXPECT_FALSE(sudo_wants_password({0, "sudo: a password is required"}));
  EXPECT_FALSE(sudo_wants_password({1, "Failed to enable unit: Access denied"}));
}

// ---- Device shortcuts ----

TEST(DeviceCommands, SerialGetsCarriageReturnsOthersTheTextAsItIs) {
  struct Case {
    const char* label;
    std::string text;
    bool serial;
    const char* encoding;
    std::string bytes;
  };
  const std::vector<Case> cases = {
      {"reboot over SSH", std::string(device_command_text(DeviceCommand::Reboot)), false, "utf-8",
       "sudo shutdown -r now\n"},
      {"reboot on serial", std::string(device_command_text(DeviceCommand::Reboot)), true, "utf-8",
       "sudo shutdown -r now\r"},
      {"power-off, no encoding set", std::string(device_command_text(DeviceCommand::PowerOff)), false, "",
       "sudo shutdown -h now\n"},
      {"CR LF on serial is one CR", "a\r\nb\n", true, "utf-8", "a\rb\r"},
      {"GBK session", "echo 中\n", false, "GBK", "echo \xD6\xD0\n"},
  };
  // On serial "a\r\nb\n" becomes "a\rb\r", as the pair and the lone line feed each end up as one
  // carriage return; elsewhere the line feed stays. In the GBK row the Chinese character leaves as
  // two bytes, D6 D0.
  for (const auto& c : cases) EXPECT_EQ(device_command_bytes(c.text, c.serial, c.encoding), c.bytes) << c.label;
}

}  // namespace
}  // namespace korvanex
