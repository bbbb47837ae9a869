#pragma once

#include <string>

#include "shell/common_tree.h"
#include "ui/form.h"

// A small non-modal window that lists name and value pairs about an application (process IDs, path,
// description). The caller adds the rows and shows it; it frees itself when closed. User-interface
// thread only.
namespace kovalix {

struct TProcessProperty {
    std::string Name;
    std::string Value;
};

class TfmProcessProperties : public ui::TForm {
public:
    explicit TfmProcessProperties(ui::TComponent* Owner);

    // Appends a top-level row; the row owns its property.
    void AddProperty(const std::string& Name, const std::string& Value);

    TLazVirtualStringTree* stProperties;

private:
    void FormCreate();
    void stPropertiesGetText(ui::TVirtualNode* Node, int Column, std::string& Text);
    void stPropertiesFreeNode(ui::TVirtualNode* Node);
};

}  // namespace kovalix
