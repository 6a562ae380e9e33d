# The device back-ends, one folder each under platform/; DeviceBackends.cpp
# lists them for the code in the same order.
set(DEVICE_BACKENDS pulse alsa)
