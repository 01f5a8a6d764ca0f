#pragma once

#include <stdexcept>

// A failure whose text is rich text already: the program's own markup
// ("<br/>", "-&gt;") around values that were escaped where they were put in.
// A box shows it as it is; the texts of other failures are escaped for it.
class RichTextError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};
