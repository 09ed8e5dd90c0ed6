/*
 * Pins the table of printer models that InitPrinterList copies into an updater's slots, and checks
 * that a PrinterDetails copy owns its text.
 */
#include <gtest/gtest.h>

#include <iterator>
#include <memory>

#include "app/PrinterShortCutUpdate.h"

namespace {

struct ExpectedRow {
    const wchar_t* name;
    const wchar_t* guid;
};

// Written out in full instead of being taken from kPrinterTable, so an accidental edit or
// reordering there fails the test. Names and product GUIDs are compared by position.
const ExpectedRow kExpectedRows[] = {
    {L"Orvex Velora 1050 series", L"{4F1A7C22-93D0-4B6E-8A15-2C7E90B3D461}"},
    {L"Orvex Velora 1070 series", L"{A83E5D10-6F2B-4C97-B0E4-71D9C2A85F3B}"},
    {L"Orvex Scriva 2210 series", L"{1C6B9E47-D825-4F03-9A7C-E04B13F6A290}"},
    {L"Orvex Scriva 2230 series", L"{7E2D0A95-3B1C-46F8-8D62-95A7C0E41B7D}"},
    {L"Orvex Candor 7740 series", L"{C5F83B61-0A4E-4D29-B7C1-3E6D8F902A54}"},
    {L"Orvex Scriva 3080 series", L"{2B94E0D7-71A3-4C5E-9F08-D6B2A1C7E345}"},
    {L"Orvex Scriva 6150 series", L"{90A1C6F3-5E7B-4820-A3D9-0B4F7E2C6D18}"},
    {L"Orvex Scriva 4300 series", L"{E6370B2C-A94F-41D5-8E3A-7C28D90F4B62}"},
};

TEST(PrinterTable, InitPrinterListFillsTheEightModelsInOrder) {
    PrinterShortCutUpdate update;
    // The slots must start empty, or the checks after InitPrinterList could pass without it having
    // filled anything.
    for (const PrinterDetails& slot : update.printers) {
        EXPECT_TRUE(slot.printerName.empty());
        EXPECT_TRUE(slot.productGuid.empty());
    }

    EXPECT_EQ(1, update.InitPrinterList());

    // Must stop the test on a mismatch, since the loop indexes kExpectedRows up to kPrinterCount
    // and would otherwise run past its end.
    ASSERT_EQ(std::size(kExpectedRows), static_cast<size_t>(kPrinterCount));
    for (int i = 0; i < kPrinterCount; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(kExpectedRows[i].name, update.printers[i].printerName);
        EXPECT_EQ(kExpectedRows[i].guid, update.printers[i].productGuid);
    }
}

TEST(PrinterDetails, CopiesAreIndependentOfTheirSource) {
    auto source = std::make_unique<PrinterDetails>(kExpectedRows[2].name, kExpectedRows[2].guid);
    PrinterDetails copy;
    copy = *source;
    // Changing the source and then destroying it exposes both kinds of sharing: a copy that
    // follows later edits, and one that points into freed memory.
    source->printerName += L" changed";
    source.reset();

    EXPECT_EQ(kExpectedRows[2].name, copy.printerName);
    EXPECT_EQ(kExpectedRows[2].guid, copy.productGuid);
}

} // namespace
