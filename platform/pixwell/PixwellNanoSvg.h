/* nanosvg's parser as compiled into Pixwell.dll (PixwellNanoSvg.c). */
#pragma once
#include <stdio.h>
#include <nanosvg.h>
