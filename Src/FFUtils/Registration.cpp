/*
 * Both registrations ignore the name and report false.
 */
#include "FFUtils/Registration.h"

bool RegisterProtocolOnce(const std::string& /*protocolName*/) { return false; }

bool RegisterFilterOnce(const std::string& /*filterName*/) { return false; }
