// Finding a serial port again: the USB identity behind a tty (faked sysfs tree, as the kernel
// lays it out), the waiter waking as soon as the port's node reappears, line settings and high
// baud rates on a real pseudo-terminal, and how ports are shown and read back.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "platform/serial_port.h"
#include "transport/serial_ports.h"
#include "transport/serial_session.h"
#include "transport/serial_wait.h"
#include "socat_pair.h"

namespace korvanex {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A fake /sys and /dev: ttys with a `device` link into a USB device folder that has idVendor,
// idProduct and serial, as for an FTDI or CP210x adapter.
class FakeSysfs {
 public:
  FakeSysfs() {
    root = fs::temp_directory_path() / ("korvanex-sysfs-" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "sys/class/tty");
    fs::create_directories(root / "dev");
  }
  ~FakeSysfs() { fs::remove_all(root); }
  SerialSysfs paths() const { return {root / "sys", root / "dev"}; }
  // Adds tty `name` on USB device `usb_path` (e.g. "1-1.4") with that identity.
  void add(const std::string& name, const std::string& usb_path, const std::string& vendor, const std::string& product,
           const std::string& serial) {
    fs::path usb = root / "sys/devices/pci0000:00/usb1" / usb_path;
    fs::path iface = usb / (usb_path + ":1.0") / name;
    fs::create_directories(iface);
    std::ofstream(usb / "idVendor") << vendor << "\n";
    std::ofstream(usb / "idProduct") << product << "\n";
    if (!serial.empty()) std::ofstream(usb / "serial") << serial << "\n";
    fs::create_directories(root / "sys/class/tty" / name);
    fs::create_symlink(iface, root / "sys/class/tty" / name / "device");
    std::ofstream(root / "dev" / name) << "";
  }
  void remove(const std::string& name) {
    fs::remove_all(root / "sys/class/tty" / name);
    fs::remove(root / "dev" / name);
  }
  fs::path root;
};

TEST(SerialLookupTest, TheSameAdapterIsFoundUnderItsNewName) {
  FakeSysfs sys;
  sys.add("ttyUSB0", "1-1.4", "0403", "6001", "A50285BI");
  sys.add("ttyUSB1", "1-1.3", "10c4", "ea60", "");  // a CP2102 without a serial number
  sys.add("ttyS0", "", "", "", "");
  fs::remove_all(sys.root / "sys/class/tty/ttyS0/device");  // not on USB

  const SerialPortIdentity ftdi = serial_port_identity((sys.root / "dev/ttyUSB0").string(), sys.paths());
  EXPECT_EQ(ftdi, (SerialPortIdentity{"0403", "6001", "A50285BI", "1-1.4"}));
  EXPECT_TRUE(serial_port_identity((sys.root / "dev/ttyS0").string(), sys.paths()).empty());
  EXPECT_TRUE(serial_port_identity((sys.root / "dev/ttyUSB9").string(), sys.paths()).empty()) << "no such port";
  const SerialPortIdentity cp2102 = serial_port_identity((sys.root / "dev/ttyUSB1").string(), sys.paths());

  // Unplugged, then back after the other adapter took ttyUSB0: the FTDI is now ttyUSB2, in
  // another socket (its serial number decides).
  sys.remove("ttyUSB0");
  EXPECT_EQ(find_serial_port(ftdi, sys.paths()), "");
  sys.add("ttyUSB2", "1-1.2", "0403", "6001", "A50285BI");
  EXPECT_EQ(find_serial_port(ftdi, sys.paths()), (sys.root / "dev/ttyUSB2").string());

  // Without a serial number the socket decides, and two alike in doubt are not guessed at.
  EXPECT_EQ(find_serial_port(cp2102, sys.paths()), (sys.root / "dev/ttyUSB1").string());
  sys.remove("ttyUSB1");
  sys.add("ttyUSB3", "1-1.1", "10c4", "ea60", "");
  EXPECT_EQ(find_serial_port(cp2102, sys.paths()), "") << "same kind in another socket: not ours";
  sys.add("ttyUSB4", "1-1.2", "0403", "6001", "A50285BI");
  EXPECT_EQ(find_serial_port(ftdi, sys.paths()), "") << "two adapters claim one serial number";
}

TEST(SerialLookupTest, TheWaiterWakesWhenThePortReappearsAndFindsARenumberedAdapter) {
  FakeSysfs sys;
  testing::SocatPair pair;
  if (!pair.ready()) GTEST_SKIP() << "socat is not available";
  const fs::path link = sys.root / "dev" / "ttyUSB0";
  SerialPortWaiter waiter(link.string(), {"0403", "6001", "S1", "1-1"}, sys.paths());
  EXPECT_EQ(waiter.locate(), "");

  // The node appears while the waiter sleeps with a long fallback poll: inotify wakes it.
  std::thread plug([&] {
    std::this_thread::sleep_for(200ms);
    fs::create_symlink(pair.port_a(), link);
  });
  const auto t0 = std::chrono::steady_clock::now();
  (void)waiter.wait(20s);
  plug.join();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s) << "woken by the new node, not the poll";
  EXPECT_EQ(waiter.locate(), link.string());

  // Gone again; the same adapter comes back as ttyUSB1.
  fs::remove(link);
  EXPECT_EQ(waiter.locate(), "");
  sys.add("ttyUSB1", "1-1", "0403", "6001", "S1");
  EXPECT_EQ(waiter.locate(), (sys.root / "dev/ttyUSB1").string());

  // wake() ends a wait at once (the node events above may end a wait or two first).
  std::thread stop([&] {
    std::this_thread::sleep_for(100ms);
    waiter.wake();
  });
  bool woken = false;
  for (int i = 0; i < 5 && !woken; ++i) woken = waiter.wait(20s);
  EXPECT_TRUE(woken);
  stop.join();
}

TEST(SerialLookupTest, APortStillThereWhenTheWaitStartsCountsOnlyOnceItHasGoneAndComeAgain) {
  // Right after a loss the port's node is often still there (a pty pair's link outlives its
  // process for a moment, and the pty's number may already belong to another pty): opening it
  // then reaches nothing, or someone else's terminal.
  FakeSysfs sys;
  testing::SocatPair pair;
  if (!pair.ready()) GTEST_SKIP() << "socat is not available";
  const fs::path link = sys.root / "dev" / "ttyUSB0";
  fs::create_symlink(pair.port_a(), link);
  {
    SerialPortWaiter waiter(link.string(), {}, sys.paths());
    EXPECT_EQ(waiter.locate(), "") << "the lost port's own node";
    // It goes (the waiter hears of it without looking) and comes again: now it is back.
    std::thread swap([&] {
      std::this_thread::sleep_for(100ms);
      fs::remove(link);
      fs::create_symlink(pair.port_a(), link);
    });
    (void)waiter.wait(20s);
    swap.join();
    EXPECT_EQ(waiter.locate(), link.string());
  }
  {
    // Gone and back between two looks, seen only as absent by the second: back at the third.
    SerialPortWaiter waiter(link.string(), {}, sys.paths());
    EXPECT_EQ(waiter.locate(), "");
    fs::remove(link);
    EXPECT_EQ(waiter.locate(), "");
    fs::create_symlink(pair.port_a(), link);
    EXPECT_EQ(waiter.locate(), link.string());
  }
  {
    // A node that stays through the error is taken after the grace.
    SerialPortWaiter waiter(link.string(), {}, sys.paths(), 100ms);
    EXPECT_EQ(waiter.locate(), "");
    std::this_thread::sleep_for(150ms);
    EXPECT_EQ(waiter.locate(), link.string());
  }
}

TEST(SerialLineSettingsTest, FramingAndFlowControlBecomeTermiosFlags) {
  struct Case {
    SerialLineSettings settings;
    tcflag_t cflag, iflag;
  };
  const Case cases[] = {
      {{115200, 8, SerialParity::none, 1, SerialFlowControl::none}, CS8, 0},
      {{115200, 7, SerialParity::even, 1, SerialFlowControl::none}, CS7 | PARENB, 0},
      {{115200, 8, SerialParity::odd, 2, SerialFlowControl::rts_cts}, CS8 | PARENB | PARODD | CSTOPB | CRTSCTS, 0},
      {{115200, 5, SerialParity::mark, 1, SerialFlowControl::none}, CS5 | PARENB | PARODD | CMSPAR, 0},
      {{115200, 6, SerialParity::space, 1, SerialFlowControl::xon_xoff}, CS6 | PARENB | CMSPAR, IXON | IXOFF},
  };
  const tcflag_t cmask = CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS;
  for (const Case& c : cases) {
    termios tio{};
    tio.c_cflag = cmask;  // every flag set before: the settings clear what they do not want
    tio.c_iflag = IXON | IXOFF | IXANY;
    apply_line_settings(tio, c.settings);
    EXPECT_EQ(tio.c_cflag & cmask, c.cflag) << c.settings.data_bits;
    EXPECT_EQ(tio.c_iflag & (IXON | IXOFF | IXANY), c.iflag) << c.settings.data_bits;
  }
}

TEST(SerialLineSettingsTest, LineSettingsAndHighRatesReachTheDriver) {
  testing::SocatPair pair;
  if (!pair.ready()) GTEST_SKIP() << "socat is not available";
  // A pseudo-terminal keeps stop bits and flow control (it forces CS8 without parity).
  struct Case {
    SerialLineSettings settings;
    tcflag_t cflag_set, iflag_set;
  };
  const Case cases[] = {
      {{115200, 8, SerialParity::none, 1, SerialFlowControl::none}, CS8, 0},
      {{1500000, 8, SerialParity::none, 1, SerialFlowControl::none}, CS8, 0},
      {{3000000, 8, SerialParity::none, 2, SerialFlowControl::rts_cts}, CS8 | CSTOPB | CRTSCTS, 0},
      {{1234567, 8, SerialParity::none, 1, SerialFlowControl::xon_xoff}, CS8, IXON | IXOFF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings.baudrate);
    SerialPort port(pair.port_a(), c.settings);
    termios tio{};
    ASSERT_EQ(::tcgetattr(port.fd(), &tio), 0);
    EXPECT_EQ(tio.c_cflag & (CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS), c.cflag_set);
    EXPECT_EQ(tio.c_iflag & (IXON | IXOFF), c.iflag_set);
  }
  for (int bad : {0, -9600}) {
    try {
      SerialPort port(pair.port_a(), SerialLineSettings{bad});
      FAIL() << "rate " << bad << " accepted";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(std::to_string(bad)), std::string::npos) << e.what();
    }
  }
}

TEST(SerialLineSettingsTest, ConfigWordsBecomeSettingsAndABreakGoesOut) {
  SessionConfig config;
  config.port = 1500000;
  config.serial_data_bits = 7;
  config.serial_parity = "mark";
  config.serial_stop_bits = 2;
  config.serial_flow = "rtscts";
  EXPECT_EQ(serial_line_settings(config),
            (SerialLineSettings{1500000, 7, SerialParity::mark, 2, SerialFlowControl::rts_cts}));
  config.serial_data_bits = 12;
  config.serial_parity = "bogus";
  config.serial_flow = "";
  EXPECT_EQ(serial_line_settings(config), (SerialLineSettings{1500000, 8, SerialParity::none, 2, SerialFlowControl::none}));

  testing::SocatPair pair;
  if (!pair.ready()) GTEST_SKIP() << "socat is not available";
  SerialSession session(pair.port_a(), 115200);
  EXPECT_FALSE(session.send_break()) << "not open yet";
  session.connect();
  EXPECT_TRUE(session.send_break());
  session.close();
}

// How ports are shown in the serial dialog and the history, and read back from what was shown.
TEST(SerialPortText, ParseAndDisplayRules) {
  struct Parse {
    const char* value;
    const char* name;
  } parses[] = {{" COM3 - USB-SERIAL CH340", "COM3"}, {"COM7", "COM7"}, {"  ", ""}, {"a - b - c", "a"}, {"COM3-x", "COM3-x"}};
  for (const auto& p : parses) EXPECT_EQ(serial_port_of_display(p.value), p.name) << p.value;

  std::vector<std::string> choices = {" COM10 - A", " COM1 - B"};
  EXPECT_EQ(serial_display_among("COM1", choices), " COM1 - B");
  EXPECT_EQ(serial_display_among(" COM1 ", choices), " COM1 - B");
  EXPECT_EQ(serial_display_among("COM2", choices), "COM2");
  EXPECT_EQ(serial_display_among("", choices), "");
}

TEST(SerialPortText, NaturalDescendingOrderAndHistoryDisplay) {
  std::vector<SerialPortInfo> ports = {{"/dev/ttyUSB2", "FT232R USB UART", ""},
                                       {"/dev/ttyACM0", "Pico (ttyACM0)", ""},
                                       {"/dev/ttyUSB10", "CP2102 USB to UART", ""},
                                       {"/dev/ttyS0", "ttyS0", ""}};
  EXPECT_EQ(serial_display_list(ports),
            (std::vector<std::string>{" /dev/ttyUSB10 - CP2102 USB to UART", " /dev/ttyUSB2 - FT232R USB UART",
                                      " /dev/ttyS0 - ttyS0", " /dev/ttyACM0 - Pico"}));
  EXPECT_TRUE(serial_display_list({}).empty());

  struct Case {
    const char* name;
    const char* fallback;
    const char* shown;
  } cases[] = {
      {"/dev/ttyUSB2", "fallback", " /dev/ttyUSB2 - FT232R USB UART"},
      {" /dev/ttyUSB2 ", "", " /dev/ttyUSB2 - FT232R USB UART"},
      {"/dev/ttyUSB7", "[SERIAL] /dev/ttyUSB7", "[SERIAL] /dev/ttyUSB7"},  // no longer attached
      {"/dev/ttyUSB7", "", "/dev/ttyUSB7"},
      {"  ", "fallback", "fallback"},
  };
  for (const auto& c : cases) EXPECT_EQ(serial_display_for_port(c.name, c.fallback, ports), c.shown) << c.name;
}

}  // namespace
}  // namespace korvanex
