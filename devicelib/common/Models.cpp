// Device model classes: construction binds every entity member to the model's
// module, element i of an array to index i, in declaration order.

#include "Korvane-models.h"

using Tessivar::Korvane::Module;

namespace {

// The overload for a lone entity. It always uses index 0, so a model's single entities and the
// first element of its arrays are addressed alike.
template <class Entity>
void sBind(Module* m, Entity& entity) {
  entity.init(m, 0);
}

// Chosen over the overload above whenever the member is an array, because it is the more
// specialized match. N comes from the member's declaration, so resizing an array in the model
// class needs no change here. An array of 4 is bound to indexes 0 to 3; the index is a byte, so
// more than 256 elements would repeat.
template <class Entity, size_t N>
void sBind(Module* m, Entity (&entities)[N]) {
  for (size_t i = 0; i < N; ++i) entities[i].init(m, static_cast<uint8_t>(i));
}

// The comma fold runs from left to right, so the order of the arguments is the order of binding.
// An entity left out of a call compiles without complaint and stays without init.
template <class... Members>
void sBindAll(Module* m, Members&... members) {
  (sBind(m, members), ...);
}

}  // namespace

a40PinModule::a40PinModule(uint8_t address, bool bAutoNetworking, uint8_t model)
    : Module(address, bAutoNetworking, model) {
  // The body runs after the members are constructed, so init works on finished entities. Classes
  // derived from this one get these bindings and must not bind the same members again.
  sBindAll(this, analog, app, clock, digital, i2c, pointer, servo, store, system, timer);
}

aPirrel::aPirrel(uint8_t address, bool bAutoNetworking, uint8_t model) : a40PinModule(address, bAutoNetworking, model) {}

aWirrel::aWirrel(uint8_t address, bool bAutoNetworking, uint8_t model) : a40PinModule(address, bAutoNetworking, model) {}

aZorQuelModule::aZorQuelModule(uint8_t address, bool bAutoNetworking, uint8_t model)
    : Module(address, bAutoNetworking, model) {
  // The same list as a40PinModule plus signal.
  sBindAll(this, analog, app, clock, digital, i2c, pointer, servo, signal, store, system, timer);
}

aZorwe::aZorwe(uint8_t address, bool bAutoNetworking, uint8_t model)
    : aZorQuelModule(address, bAutoNetworking, model) {}

aZorvu::aZorvu(uint8_t address, bool bAutoNetworking, uint8_t model)
    : aZorQuelModule(address, bAutoNetworking, model) {}

aZorlan::aZorlan(uint8_t address, bool bAutoNetworking, uint8_t model) : Module(address, bAutoNetworking, model) {
  sBindAll(this, app, digital, i2c, uart, pointer, rail, servo, signal, store, system, temperature, timer, usb);
}

aZorpa1::aZorpa1(uint8_t address, bool bAutoNetworking, uint8_t model) : Module(address, bAutoNetworking, model) {
  sBindAll(this, app, digital, i2c, pointer, rail, store, system, temperature, timer);
}

aZorkal::aZorkal(uint8_t address, bool bAutoNetworking, uint8_t model) : Module(address, bAutoNetworking, model) {
  sBindAll(this, app, digital, i2c, pointer, relay, store, system, timer);
}

aZordi1::aZordi1(uint8_t address, bool bAutoNetworking, uint8_t model) : Module(address, bAutoNetworking, model) {
  sBindAll(this, analog, app, digital, i2c, pointer, store, system, timer);
}

aZordi2::aZordi2(uint8_t address, bool bAutoNetworking, uint8_t model) : Module(address, bAutoNetworking, model) {
  sBindAll(this, analog, app, digital, i2c, pointer, store, system, timer);
}

aTravo::aTravo(uint8_t address, bool bAutoNetworking, uint8_t model) : Module(address, bAutoNetworking, model) {
  sBindAll(this, app, mux, pointer, store, system, timer, usb, equalizer);
}

aZorbel1::aZorbel1(uint8_t address, bool bAutoNetworking, uint8_t model) : Module(address, bAutoNetworking, model) {
  sBindAll(this, app, digital, i2c, pointer, rail, store, system, temperature, timer);
}

// The hub binds as its system USB entity, then its ports.
aOvra9::aOvra9(uint8_t address, bool bAutoNetworking, uint8_t model) : Module(address, bAutoNetworking, model) {
  sBindAll(this, app, pointer, store, system, temperature, timer);
  // The qualified name selects that class's init for hub itself. Passing hub to sBindAll would
  // call whichever init its own type resolves to, and would not reach hub.port, which is bound
  // next.
  hub.USBSystemClass::init(this, 0);
  sBindAll(this, hub.port, pd, rail);
}

// Takes no model argument: Module gets 0, which is what its discovery later hands to the Link.
aVsk9Fennick::aVsk9Fennick(uint8_t address, bool bAutoNetworking) : Module(address, bAutoNetworking, 0) {
  sBindAll(this, DUT, button, LED, digital, system, timer);
}
