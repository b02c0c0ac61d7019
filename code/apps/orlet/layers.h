// Registers the layers that the base start-up brings up above itself, in its order.
#pragma once

void Orlet_RegisterLayers(void);
