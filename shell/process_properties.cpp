#include "shell/process_properties.h"

#include <memory>

namespace kovalix {

TfmProcessProperties::TfmProcessProperties(ui::TComponent* Owner) : ui::TForm(Owner) {
    SetCaption("Properties");
    Padding = {15, 15, 15, 15};
    SetClientSizeDip(540, 240);
    // Owned by the owner form's window: centred on it and kept above it, non-modal.
    Position = ui::TPosition::OwnerFormCenter;
    if (auto* OwnerForm = dynamic_cast<ui::TForm*>(Owner)) SetPopupParent(OwnerForm->Handle());
    stProperties = new TLazVirtualStringTree(this);
    stProperties->SetAlign(ui::TAlign::Client);
    stProperties->AddColumn("", 150);
    stProperties->AddColumn("", 320);
    stProperties->OnGetText = [this](TObject*, ui::TVirtualNode* Node, int Column, int, std::string& Text) {
        stPropertiesGetText(Node, Column, Text);
    };
    stProperties->OnFreeNode = [this](TObject*, ui::TVirtualNode* Node) { stPropertiesFreeNode(Node); };
    OnClose = [](TObject*, ui::TCloseAction& Action) { Action = ui::TCloseAction::Free; };
    FormCreate();
}

// The rows can be selected together, copied and saved; the header stays hidden, the two columns
// explain themselves.
void TfmProcessProperties::FormCreate() { stProperties->SetTreeOptions(tfCopy | tfSaveToFile | tfMultiSelect); }

void TfmProcessProperties::AddProperty(const std::string& Name, const std::string& Value) {
    auto Property = std::make_unique<TProcessProperty>(TProcessProperty{Name, Value});
    stProperties->AddChild(nullptr, Property.get());
    Property.release();  // the node owns it now; stPropertiesFreeNode frees it
}

void TfmProcessProperties::stPropertiesGetText(ui::TVirtualNode* Node, int Column, std::string& Text) {
    const auto* Property = static_cast<TProcessProperty*>(stProperties->GetNodeObject(Node));
    if (!Property) return;
    if (Column == 0)
        Text = Property->Name;
    else if (Column == 1)
        Text = Property->Value;
    else
        Text.clear();
}

void TfmProcessProperties::stPropertiesFreeNode(ui::TVirtualNode* Node) {
    delete static_cast<TProcessProperty*>(stProperties->GetNodeObject(Node));
    stProperties->SetNodeObject(Node, nullptr);
}

}  // namespace kovalix
