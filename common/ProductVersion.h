// The product's version, one place for the client's and the setup's version
// resources and for the build and revision the programs report. The setup
// counts an installed client as current from this build and revision on, so
// the client it carries must be built with them.
//
// Plain #defines: the resource compiler reads this file too. The fixed part
// of a version resource holds 16 bits per number, so there the revision is
// cut to its low 16 bits; the setup, the uninstall entry and the reports
// read the version text, which holds it whole.
#pragma once

#define VEL_VERSION_MAJOR 5
#define VEL_VERSION_MINOR 0
#define VEL_VERSION_BUILD 13
#define VEL_VERSION_REVISION 69291
#define VEL_VERSION_TEXT "5.0.13.69291"
