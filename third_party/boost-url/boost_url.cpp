// Boost.URL's compiled parts, built once for the driver (redirect targets)
// and the fuzz targets, like Boost.JSON's.
#include <boost/url/src.hpp>
