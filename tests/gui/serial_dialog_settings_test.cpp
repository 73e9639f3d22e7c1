// The serial dialog's line settings: what a history entry holds is shown and read back as it
// was, a USB adapter is offered under its stable by-id name too, and the defaults stay 8N1 with
// no flow control and CR LF for Enter.
#include <gtest/gtest.h>
#include <wx/choice.h>
#include <wx/combobox.h>
#include <wx/frame.h>

#include "gui/dialogs/connection_dialogs.h"
#include "gui_test_util.h"

namespace korvanex {
namespace {

TEST(SerialDialogSettingsTest, LineSettingsRoundTripAndDefaultsStay) {
  auto* parent = new wxFrame(nullptr, wxID_ANY, "parent");
  struct Case {
    int data_bits, stop_bits;
    std::string parity, flow, enter;
  };
  const Case cases[] = {
      {8, 1, "none", "none", "crlf"},
      {7, 2, "even", "rtscts", "cr"},
      {5, 1, "space", "xonxoff", "lf"},
      {6, 1, "mark", "none", "cr"},
  };
  for (const Case& c : cases) {
    SessionConfig config;
    config.session_type = "SERIAL";
    config.host = "/dev/ttyUSB0";
    config.port = 1500000;
    config.serial_data_bits = c.data_bits;
    config.serial_stop_bits = c.stop_bits;
    config.serial_parity = c.parity;
    config.serial_flow = c.flow;
    config.serial_enter = c.enter;
    SerialConnectDialog dialog(parent, &config);
    const SessionConfig back = dialog.get_config();
    EXPECT_EQ(back.port, 1500000);
    EXPECT_EQ(back.serial_data_bits, c.data_bits);
    EXPECT_EQ(back.serial_stop_bits, c.stop_bits);
    EXPECT_EQ(back.serial_parity, c.parity);
    EXPECT_EQ(back.serial_flow, c.flow);
    EXPECT_EQ(back.serial_enter, c.enter);
  }
  {
  SerialConnectDialog fresh(parent);
  const SessionConfig defaults = fresh.get_config();
  EXPECT_EQ(defaults.serial_data_bits, 8);
  EXPECT_EQ(defaults.serial_parity, "none");
  EXPECT_EQ(defaults.serial_stop_bits, 1);
  EXPECT_EQ(defaults.serial_flow, "none");
  EXPECT_EQ(defaults.serial_enter, "crlf");
  // A user's choice in the dialog reaches the configuration.
  fresh.enter_choice->SetSelection(1);
  fresh.parity_choice->SetSelection(2);
  EXPECT_EQ(fresh.get_config().serial_enter, "cr");
  EXPECT_EQ(fresh.get_config().serial_parity, "even");
  }  // the dialog goes before its parent
  parent->Destroy();
  testing::pump();
}

TEST(SerialDialogSettingsTest, AUsbAdapterIsListedUnderItsStableNameToo) {
  const std::vector<std::string> list = serial_display_list(
      {{"/dev/ttyUSB0", "FT232R USB UART", "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0"},
       {"/dev/ttyS0", "ttyS0", ""}});
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0], " /dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0 - FT232R USB UART");
  EXPECT_EQ(list[1], " /dev/ttyUSB0 - FT232R USB UART");
  EXPECT_EQ(SerialConnectDialog::_parse_port_name(list[0]),
            "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0");
}

}  // namespace
}  // namespace korvanex
