// Boost.JSON's compiled parts, built once for every program of the project
// (the driver, the simulator and the tests) so that no link line ever meets
// two copies of them.
#include <boost/json/src.hpp>
