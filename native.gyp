{
  "variables": {
    # 1 where pkg-config finds the OpenEXR library (and LATLONG_IBL_NO_OPENEXR
    # is not set): then exr.node is built as well (scripts/openexr.js).
    "openexr%": "<!(node scripts/openexr.js found)"
  },
  "target_defaults": {
    "variables": {
      # csrc/binding/addon.cpp carries its own delay-load hook for Windows hosts.
      "win_delay_load_hook": "false"
    },
    # Results must be bit-exact: no fused multiply-add, no fast-math.
    "cflags!": ["-ffast-math", "-Ofast"],
    "cflags_cc!": ["-ffast-math", "-Ofast", "-fno-exceptions"],
    "cflags": ["-O3", "-ffp-contract=off", "-fno-fast-math", "-fvisibility=hidden"],
    "cflags_cc": ["-O3", "-ffp-contract=off", "-fno-fast-math", "-fvisibility=hidden", "-fexceptions"],
    "xcode_settings": {
      "GCC_ENABLE_CPP_EXCEPTIONS": "YES",
      "GCC_SYMBOLS_PRIVATE_EXTERN": "YES",
      "OTHER_CFLAGS": ["-O3", "-ffp-contract=off", "-fno-fast-math"],
      "OTHER_CPLUSPLUSFLAGS": ["-O3", "-ffp-contract=off", "-fno-fast-math"]
    },
    "msvs_settings": {
      "VCCLCompilerTool": { "FloatingPointModel": "0", "ExceptionHandling": "1", "AdditionalOptions": ["/fp:contract-", "/utf-8"] },
      "VCLinkerTool": { "DelayLoadDLLs": ["node.exe"] }
    }
  },
  "targets": [
    {
      "target_name": "addon",
      # Includes are written from csrc/: "core/envmap.h", "runtime/parallel.h".
      "include_dirs": ["csrc"],
      "sources": [
        "csrc/binding/addon.cpp",
        "csrc/core/envmap.cpp",
        "csrc/core/ggx.cpp",
        "csrc/core/prefilter.cpp",
        "csrc/core/diffuse.cpp",
        "csrc/core/levels.cpp",
        "csrc/core/cube.cpp",
        "csrc/core/sh9.cpp",
        "csrc/core/pattern.cpp",
        "csrc/core/sizes.cpp",
        "csrc/core/output.cpp",
        "csrc/kernels/specular.cpp",
        "csrc/kernels/specular_avx2.cpp",
        "csrc/kernels/specular_generic.cpp",
        "csrc/kernels/lane_arrays.cpp",
        "csrc/kernels/diffuse_rows.cpp",
        "csrc/kernels/sh9_passes.cpp",
        "csrc/runtime/parallel.cpp",
        "csrc/runtime/resident.cpp",
        "csrc/runtime/simd.cpp"
      ]
    },
    {
      # The texel-centre lighting kernels behind lib/lighting.js, on Node-API
      # (node-addon-api): one binary serves every Node version from 20 on.
      "target_name": "lighting",
      "include_dirs": ["csrc", "<!(node -p \"require('node-addon-api').include_dir\")"],
      "defines": ["NAPI_VERSION=8", "NAPI_CPP_EXCEPTIONS", "NODE_API_SWALLOW_UNTHROWABLE_EXCEPTIONS", "NODE_ADDON_API_DISABLE_DEPRECATED"],
      "sources": [
        "csrc/binding/lighting.cpp",
        "csrc/binding/lighting_memory.cpp",
        "csrc/binding/pyramid_cache.cpp",
        "csrc/binding/exr_description.cpp",
        "csrc/codecs/exr_header.cpp",
        "csrc/codecs/rgbe_read.cpp",
        "csrc/codecs/rgbe_write.cpp",
        "csrc/runtime/lifeline.cpp",
        "csrc/runtime/parallel.cpp",
        "csrc/runtime/resident.cpp",
        "csrc/runtime/simd.cpp",
        "<!@(node -p \"require('fs').readdirSync('csrc/lighting').filter((f) => f.endsWith('.cpp')).sort().map((f) => 'csrc/lighting/' + f).join(' ')\")"
      ]
    },
    {
      # The literal single-threaded implementation: benchmark baseline and
      # reference for the equality tests. Not part of the public API.
      "target_name": "reference",
      # It shares the bindings, the size rules, the checks and their messages,
      # and printLine with the module (see reference/README.md).
      "include_dirs": ["csrc", "reference"],
      "defines": ["LATLONG_IBL_REFERENCE"],
      "sources": [
        "csrc/binding/addon.cpp",
        "reference/envmap.cpp",
        "reference/filters.cpp",
        "reference/sh9.cpp",
        "csrc/core/sizes.cpp",
        "csrc/core/output.cpp"
      ]
    }
  ],
  "conditions": [
    ["openexr==1", {
      "targets": [
        {
          # The OpenEXR reader, a module of its own so that the lighting
          # module never needs the library: lib/decode.js loads it lazily.
          "target_name": "exr",
          "include_dirs": ["csrc", "<!(node -p \"require('node-addon-api').include_dir\")"],
          "defines": ["NAPI_VERSION=8", "NAPI_CPP_EXCEPTIONS", "NODE_ADDON_API_DISABLE_DEPRECATED"],
          "cflags_cc!": ["-fno-rtti"],
          "cflags_cc": ["-frtti", "<!@(node scripts/openexr.js cflags)"],
          "xcode_settings": { "GCC_ENABLE_CPP_RTTI": "YES", "OTHER_CPLUSPLUSFLAGS": ["<!@(node scripts/openexr.js cflags)"] },
          "libraries": ["<!@(node scripts/openexr.js libs)"],
          "sources": [
            "csrc/binding/exr.cpp",
            "csrc/codecs/exr_envmap.cpp",
            "csrc/codecs/exr_header.cpp",
            "csrc/codecs/exr_read.cpp",
            "csrc/runtime/parallel.cpp",
            "csrc/runtime/resident.cpp"
          ]
        }
      ]
    }]
  ]
}
