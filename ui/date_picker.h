#pragma once

#include "base/datetime.h"
#include "ui/window.h"

// The system's date and time picker: a date with a drop-down calendar, or a time with up-down arrows.
// The value is a whole TDateTime; the control edits the date or the time part and keeps the other.
//
// Events (ui/component.h): OnChange whenever the value changes, by the user or by code.
namespace kovalix::ui {

enum class TDateTimeKind : unsigned char { Date, Time };
enum class TDateFormat : unsigned char { Short, Long };

class TDateTimePicker : public TControl {
public:
    explicit TDateTimePicker(TWindow* Parent);

    TDateTime DateTime();
    void SetDateTime(TDateTime Value);
    // The whole days of the value, and the time of day.
    TDateTime Date();
    void SetDate(TDateTime Value);
    TDateTime Time();
    void SetTime(TDateTime Value);
    TDateTimeKind Kind() const { return FKind; }
    void SetKind(TDateTimeKind Value);
    TDateFormat DateFormat() const { return FDateFormat; }
    void SetDateFormat(TDateFormat Value);

    TNotify OnChange;

    // The width the longest value of the current format needs, and the height the font needs.
    TSize PreferredSizeDip() override;

protected:
    TCreateArgs CreateArgs() override;
    void InitializeHandle() override;
    void HandleDestroying() override;
    bool HandleNotify(NMHDR* Header, LRESULT& Result) override;

private:
    TDateTime FValue;
    TDateTimeKind FKind = TDateTimeKind::Date;
    TDateFormat FDateFormat = TDateFormat::Short;
};

}  // namespace kovalix::ui
