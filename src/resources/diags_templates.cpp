// Control tables of the Hardware tests page and the jumper reset request, positions in dialog units of the template font.
#include "resources/diags_ids.h"
#include "resources/template_kit.h"
#include "resources/templates.h"

#include <iterator>

namespace {

using namespace DiagsId;

// The four ports share one grid: a column of 72 units per port, the TX counter on the
// left half of the button's width and the RX counter on the right.
constexpr int kPortX[4] = {16, 88, 160, 232};
// The two counters fill the width of the button above them: TX covers 0 to 30, a gap of 4 follows,
// and RX covers 34 to 64. Change one of these three values and the others have to follow, so that
// kRxOffset + kCounterW stays equal to kPortW. Ports are 72 apart, which leaves 8 units between
// them, and the fourth ends at 232 + 64 = 296, inside the group's edge at 306.
constexpr int kPortW = 64, kCounterW = 30, kRxOffset = 34;
// From top to bottom the button takes 80 to 94, the captions 97 to 105 and the counters 106 to
// 115. The group box ends at 52 + 66 = 118, so only 3 units are left below the counters.
constexpr int kPortButtonY = 80, kCaptionY = 97, kCounterY = 106;

// The frame ends at 2 + 204 = 206 and the jumper button starts at 208. With the height of 207 that
// the other pages use, the frame would reach 209 and overlap it. Index 0 of the com arrays is port
// 1, so the index and the number in the button's text differ by one. The counters and the clock
// carry kStyleLive because their text changes often, while the fixed TX and RX captions do without
// it. The clock starts empty and shows nothing until its text is set.
const CtlDef kDiagsControls[] = {
    // The frame ends short of the page's bottom edge so that the jumper button has the
    // corner to itself.
    {kNoId, CtlKind::group, "Hardware diagnostics", 0, 2, 312, 204, 0},

    {sd_group, CtlKind::group, "SD interface && media test", 6, 12, 300, 38, 0},
    {kNoId, CtlKind::text,
     "Press 'Test' button to perform a non-destructive test to check interface with SD media. "
     "A good SD media must be inserted.",
     12, 22, 226, 24, 0},
    {test_sd, CtlKind::button, "Test SD", 246, 24, 54, 16, 0},

    {com_group, CtlKind::group, "Device COM ports loopback test", 6, 52, 300, 66, 0},
    {kNoId, CtlKind::text,
     "Connect loopback cable to selected port and press the Test button. Observe RX/TX counters "
     "to evaluate port performance.",
     12, 62, 288, 16, 0},
    {com_button[0], CtlKind::button, "Test COM1", kPortX[0], kPortButtonY, kPortW, 14, 0},
    {com_button[1], CtlKind::button, "Test COM2", kPortX[1], kPortButtonY, kPortW, 14, 0},
    {com_button[2], CtlKind::button, "Test COM3", kPortX[2], kPortButtonY, kPortW, 14, 0},
    {com_button[3], CtlKind::button, "Test COM4", kPortX[3], kPortButtonY, kPortW, 14, 0},
    {kNoId, CtlKind::text, "TX", kPortX[0], kCaptionY, kCounterW, 8, kStyleCenter | kStyleNoWrap},
    {kNoId, CtlKind::text, "RX", kPortX[0] + kRxOffset, kCaptionY, kCounterW, 8, kStyleCenter | kStyleNoWrap},
    {kNoId, CtlKind::text, "TX", kPortX[1], kCaptionY, kCounterW, 8, kStyleCenter | kStyleNoWrap},
    {kNoId, CtlKind::text, "RX", kPortX[1] + kRxOffset, kCaptionY, kCounterW, 8, kStyleCenter | kStyleNoWrap},
    {kNoId, CtlKind::text, "TX", kPortX[2], kCaptionY, kCounterW, 8, kStyleCenter | kStyleNoWrap},
    {kNoId, CtlKind::text, "RX", kPortX[2] + kRxOffset, kCaptionY, kCounterW, 8, kStyleCenter | kStyleNoWrap},
    {kNoId, CtlKind::text, "TX", kPortX[3], kCaptionY, kCounterW, 8, kStyleCenter | kStyleNoWrap},
    {kNoId, CtlKind::text, "RX", kPortX[3] + kRxOffset, kCaptionY, kCounterW, 8, kStyleCenter | kStyleNoWrap},
    {com_tx[0], CtlKind::text, "0", kPortX[0], kCounterY, kCounterW, 9, kStyleCenter | kStyleNoWrap | kStyleLive},
    {com_rx[0], CtlKind::text, "0", kPortX[0] + kRxOffset, kCounterY, kCounterW, 9, kStyleCenter | kStyleNoWrap | kStyleLive},
    {com_tx[1], CtlKind::text, "0", kPortX[1], kCounterY, kCounterW, 9, kStyleCenter | kStyleNoWrap | kStyleLive},
    {com_rx[1], CtlKind::text, "0", kPortX[1] + kRxOffset, kCounterY, kCounterW, 9, kStyleCenter | kStyleNoWrap | kStyleLive},
    {com_tx[2], CtlKind::text, "0", kPortX[2], kCounterY, kCounterW, 9, kStyleCenter | kStyleNoWrap | kStyleLive},
    {com_rx[2], CtlKind::text, "0", kPortX[2] + kRxOffset, kCounterY, kCounterW, 9, kStyleCenter | kStyleNoWrap | kStyleLive},
    {com_tx[3], CtlKind::text, "0", kPortX[3], kCounterY, kCounterW, 9, kStyleCenter | kStyleNoWrap | kStyleLive},
    {com_rx[3], CtlKind::text, "0", kPortX[3] + kRxOffset, kCounterY, kCounterW, 9, kStyleCenter | kStyleNoWrap | kStyleLive},

    {clock_group, CtlKind::group, "Kavro Real-Time clock ", 6, 120, 148, 82, 0},
    {clock_display, CtlKind::text, "", 10, 142, 140, 16, kStyleCenter | kStyleNoWrap | kStyleLive},
    {clock_setup, CtlKind::button, "Setup from PC", 38, 174, 72, 16, 0},

    {print_group, CtlKind::group, "Print test lines", 158, 120, 148, 52, 0},
    {kNoId, CtlKind::text, "Make sure printer is ready and paper present, and press the test button", 164, 131,
     136, 24, 0},
    {print_test, CtlKind::button, "Print test lines", 190, 155, 84, 13, 0},

    {buzzer_group, CtlKind::group, "Buzzer test", 158, 174, 148, 28, 0},
    {buzzer_test, CtlKind::button, "Test Buzzer", 196, 185, 72, 13, 0},

    {jumper_request, CtlKind::button, "", 0, 208, 6, 6, 0},
};

// The three radios form one group: the first has kStyleGroup and the other two continue it. None
// has kStyleManual, so a click moves the choice without help from the procedure. A CtlDef cannot
// say that a control starts checked, so the initial choice has to be made in code, for instance at
// the init event. By the bits noted with the ids, RAM clear together with demo records gives 1 + 2
// + 4 = 7, and with default records 1 + 2 = 3.
const CtlDef kJumperControls[] = {
    {kNoId, CtlKind::text,
     "Use these options to emulate a \"jumper reset\" but without  requiring physical installation "
     "of jumpers.  The reset will be done only once",
     8, 7, 204, 26, 0},
    {kNoId, CtlKind::group, "RAM Reset", 7, 36, 206, 25, 0},
    {JpemuId::ram_clear, CtlKind::check, "JP1 (RAM clear)", 15, 47, 150, 10, 0},
    {kNoId, CtlKind::group, "SD Storage", 7, 64, 206, 50, 0},
    {JpemuId::keep_storage, CtlKind::radio, "Do not erase (JP2 OFF, JP3 OFF)", 15, 75, 190, 10, kStyleGroup},
    {JpemuId::default_records, CtlKind::radio, "Erase && load default records (JP2 ON, JP3 OFF)", 15, 87, 190,
     10, 0},
    {JpemuId::demo_records, CtlKind::radio, "Erase && load demo records (JP2 ON, JP3 ON)", 15, 99, 190, 10, 0},
    {JpemuId::set_request, CtlKind::button, "Set request", 50, 121, 58, 15, kStyleDefault},
    {JpemuId::cancel, CtlKind::button, "Cancel", 112, 121, 58, 15, 0},
};

}  // namespace

// Only the name and the table are given here, so size, font and style come from page, as for the
// other pages.
const DialogTemplate OP_DIAGS = template_kit::page("OP_DIAGS", kDiagsControls);
// This one is a dialog of its own and not a page, so it fills in each field by position, in the
// order DialogTemplate declares them. The count is taken from the array, so a new row is picked up
// without editing a number. The height of 144 leaves 8 units below the buttons, which end at 121 +
// 15 = 136.
const DialogTemplate JPEMU{"JPEMU",       "Jumper reset request",  template_kit::kFont, template_kit::kFontSize,
                           220,           144,                     kDlgCentred,         kJumperControls,
                           static_cast<int>(std::size(kJumperControls))};
