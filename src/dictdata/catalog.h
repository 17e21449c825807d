#pragma once
// The catalogue's file naming, reached by tests.

#include <string>
#include <string_view>

namespace dictdata {

// The text after the URL's last '/', every character but ASCII letters, digits, '-' and '.' as
// one '_'; "catalog-dict" when that leaves nothing.
std::string catalog_file_name(std::string_view url);

}  // namespace dictdata
