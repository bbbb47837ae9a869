#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/db.h"
#include "shell/common_tree.h"
#include "ui/action.h"
#include "ui/button.h"
#include "ui/colour_button.h"
#include "ui/combo_box.h"
#include "ui/date_picker.h"
#include "ui/edit.h"
#include "ui/form.h"
#include "ui/image_list.h"
#include "ui/label.h"
#include "ui/list_box.h"
#include "ui/menus.h"
#include "ui/page_control.h"
#include "ui/panel.h"
#include "ui/radio_group.h"
#include "ui/timer.h"
#include "ui/tool_bar.h"
#include "ui/track_bar.h"
#include "ui/value_list.h"
#include "ui/virtual_tree.h"
#include "windows/usage_chart.h"
#include "windows/usage_frame.h"

namespace kovalix::ui {

using kovalix::TLazVirtualStringTree;

// One window with every control of the toolkit, wired to an event log. The gallery test drives it
// with messages; the gallery program shows it (for looking at, and for screenshots).
class TGalleryForm : public TForm {
public:
    TGalleryForm();

    // "Source.Event detail" lines in the order the events fired.
    std::vector<std::string> Log;
    bool Logged(const std::string& Line) const;

    TImageList* Images;
    TActionList* Actions;
    TAction* ActRefresh;
    TAction* ActShowGrid;
    TPopupMenu* Popup;
    TToolBar* ToolBar;
    TToolButton* BtnRefresh;
    TToolButton* BtnGrid;
    TToolButton* BtnMenu;
    TPanel* StatusBar;
    TLabel* Status;

    TPanel* LeftPane;
    TGroupBox* ButtonsBox;
    TButton* OkButton;
    TButton* CancelButton;
    TCheckBox* Check;
    TRadioButton* RadioA;
    TRadioButton* RadioB;
    TGroupBox* EditsBox;
    TLabeledEdit* NameEdit;
    TEdit* PasswordEdit;
    TSpinEdit* Spin;
    TFileNameEdit* FileEdit;
    TDateTimePicker* DatePicker;
    TTrackBar* Track;
    TColorButton* ColourButton;
    TLabel* Link;
    TRadioGroup* RadioGroup;
    TCheckGroup* CheckGroup;

    TPanel* MiddlePane;
    TComboBox* Combo;
    TComboBox* EditCombo;
    TListBox* List;
    TCheckListBox* CheckList;
    TValueListEditor* Values;

    TSplitter* Splitter;
    TPageControl* Pages;
    TTabSheet* TreePage;
    TTabSheet* DrawingPage;
    TTabSheet* ListPage;
    TTabSheet* HiddenPage;
    TVirtualTree* Tree;
    TPaintBox* Drawing;
    TFlowPanel* Flow;
    // A list window's parts: a filter above the program's list tree, with usage bars.
    TEdit* ListFilter;
    TLazVirtualStringTree* ListTree;
    // A usage table over a month of days in an in-memory usage database, with its chart.
    TTabSheet* UsagePage;
    kovalix::TfmGeneralUsageFrame* UsageFrame;
    // The usage chart under a usage table: a month of days.
    TTabSheet* ChartPage;
    kovalix::TUsageChart* Chart;

private:
    void Note(const std::string& Line);
    void BuildTree();
    void BuildList();
    void BuildUsage();

    std::unique_ptr<kovalix::TKovalixDB> FUsageData;
    void BuildChart();
};

}  // namespace kovalix::ui
