#include "hw/endpoints/demo.h"

namespace hw {

// Placeholders until the demo devices exist: nothing connected.
std::unique_ptr<Endpoint> make_demo_dte(Machine&) { return std::make_unique<Endpoint>(); }
std::unique_ptr<Endpoint> make_demo_dce(Machine&) { return std::make_unique<Endpoint>(); }

}  // namespace hw
