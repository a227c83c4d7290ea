// The TPAP generation of the simulated camera: a placeholder that refuses
// every request until the generation is written.
#include "sim.h"

namespace camsim {

response handleTPAP(const receivedRequest&, runState&, boost::json::object&) { return statusAnswer(500); }

}  // namespace camsim
