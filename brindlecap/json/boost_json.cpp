// Boost.JSON's compiled parts, built once here so that the rest of the
// program can use its headers without linking a separate library.
#include <boost/json/src.hpp>
