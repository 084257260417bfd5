#pragma once
// The helpers the engine, the option parser, the decoder and the player
// share, in one include.
#include "FFUtils/Accessors.h"
#include "FFUtils/ErrorText.h"
#include "FFUtils/Files.h"
#include "FFUtils/Options.h"
#include "FFUtils/Registration.h"
#include "FFUtils/Texts.h"

// Picture format conversion:
// #include "FFUtils/FormatConverter.h"
