"""What the benchmark scripts share (bench/BenchSupport.h is the C++ side)."""
import os


def build_type(binary):
    """The CMAKE_BUILD_TYPE of the build tree holding binary, as far as it is known."""
    folder = os.path.dirname(os.path.abspath(binary))
    while True:
        cache = os.path.join(folder, "CMakeCache.txt")
        if os.path.exists(cache):
            with open(cache) as f:
                for line in f:
                    if line.startswith("CMAKE_BUILD_TYPE:"):
                        return (line.split("=", 1)[1].strip() or "no build type") + f" (from {cache})"
            return f"no build type (in {cache})"
        parent = os.path.dirname(folder)
        if parent == folder:
            return "unknown (no CMakeCache.txt above the program)"
        folder = parent
