#pragma once
// Adding the components' own protocols and filters to the libraries' lists.
// This library generation keeps both lists fixed at build time and exports
// no way to extend them, so the components use only the built-in ones.
#include <string>

// Registers the protocol unless one of that name is known; returns whether
// the library allows registering at all: always false here.
bool RegisterProtocolOnce(const std::string& protocolName);
// The same for a filter: always false here.
bool RegisterFilterOnce(const std::string& filterName);
