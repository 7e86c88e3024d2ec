// The VPU library's two entry points that loading looks for. No stream is served: creating one
// gives none.
struct VpuStream {
  static VpuStream* createInstance();
};

VpuStream* VpuStream::createInstance() { return nullptr; }

int getVPUVersion() { return 0; }
