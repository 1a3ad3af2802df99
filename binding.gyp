{
  "targets": [
    {
      "target_name": "addon",
      "sources": [
        "csrc/main.cpp",
        "csrc/envmap.cpp",
        "csrc/filters.cpp",
        "csrc/sh9.cpp",
        "csrc/limits.cpp",
        "csrc/output.cpp"
      ],
      "variables": {
        # csrc/main.cpp carries its own delay-load hook for Windows hosts.
        "win_delay_load_hook": "false"
      },
      # Results must be bit-exact: no fused multiply-add, no fast-math.
      "cflags!": ["-ffast-math", "-Ofast"],
      "cflags_cc!": ["-ffast-math", "-Ofast"],
      "cflags": ["-O3", "-ffp-contract=off", "-fno-fast-math"],
      "cflags_cc": ["-O3", "-ffp-contract=off", "-fno-fast-math"],
      "xcode_settings": {
        "OTHER_CFLAGS": ["-O3", "-ffp-contract=off", "-fno-fast-math"],
        "OTHER_CPLUSPLUSFLAGS": ["-O3", "-ffp-contract=off", "-fno-fast-math"]
      },
      "msvs_settings": {
        "VCCLCompilerTool": { "FloatingPointModel": "0", "AdditionalOptions": ["/fp:contract-"] },
        "VCLinkerTool": { "DelayLoadDLLs": ["node.exe"] }
      }
    }
  ]
}
