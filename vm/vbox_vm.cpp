// vboxmanage::VBOX_VM adds no state of its own to VBOX_BASE.
#include "vm/vbox_vm.h"

namespace vboxmanage {

VBOX_VM::VBOX_VM() {}

VBOX_VM::~VBOX_VM() {}

}  // namespace vboxmanage
