#pragma once

#include <ostream>

// Table rows print as their names, so test listings stay readable. It lives in the unnamed namespace
// of the including test, beside the rows, where the printer looks for it.
namespace {

template <class TCase>
auto operator<<(std::ostream& stream, const TCase& row) -> decltype(row.pszName, stream)
{
    return stream << row.pszName;
}

}  // namespace
