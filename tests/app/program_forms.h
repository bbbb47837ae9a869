#pragma once

#include <functional>
#include <string>
#include <vector>

#include "test_util.h"
#include "ui/form.h"

// The windows of the program, each opened as the user meets it (shown, hence prepared), over a small
// usage database of their own: for the test that checks every window in every language, and for the
// preview program that shows one for a screenshot. A new window joins with one line in ProgramForms().
namespace kovalix {

struct TProgramForm {
    const char* Name;
    std::function<ui::TForm*()> Open;
};

std::vector<TProgramForm> ProgramForms();

// A temporary usage database with two sources and two users, the settings loaded from it (the
// Applications tab showing), the built-in languages and form preparation installed. Undone on
// destruction.
class TProgramFormsEnvironment {
public:
    TProgramFormsEnvironment();
    ~TProgramFormsEnvironment();
    TProgramFormsEnvironment(const TProgramFormsEnvironment&) = delete;
    TProgramFormsEnvironment& operator=(const TProgramFormsEnvironment&) = delete;

private:
    test::TTempDir FDir;
};

}  // namespace kovalix
