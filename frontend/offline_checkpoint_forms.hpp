// The two offline checkpoint forms: the typed report and the backup-RAM
// diagnostic. Each reads one checkpoint of the checkpoint directory against
// the machine built for this run, proves that neither the file nor the
// program's inputs changed meanwhile, and prints one JSON document; nothing
// runs, nothing is restored into the machine and no observer, host or
// server exists.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "checkpoint/checkpoint_inspection.hpp"
#include "core/bus.hpp"
#include "core/cpu.hpp"
#include "frontend/developer_checkpoints.hpp"
#include "frontend/run_settings.hpp"

namespace kov {

// What a form reads of the run, and the two services a test replaces.
struct OfflineCheckpointForm {
    const Bus& bus;
    const Cpu& cpu;
    const RunSettings& settings;
    const CheckpointContext& context;
    // The host identity computed again from the context's recipe.
    std::function<std::string()> identity_now;
    // Writes the document to standard output; false when it did not arrive.
    std::function<bool(std::string_view)> publish;

    // The program's form: the identity recomputed from the recipe, the
    // document written to the process's standard output.
    OfflineCheckpointForm(const Bus& bus, const Cpu& cpu, const RunSettings& settings,
                          const CheckpointContext& context);

    // --checkpoint-report; returns when the document was printed.
    void report() const;
    // --checkpoint-bram-export; returns when the export exists and the
    // document was printed.
    void bram_diagnostic() const;
};

// The documents, compact JSON in a fixed key order; `identity` is the run's.
std::string checkpoint_inspection_json(const CheckpointInspection& record, const std::string& identity);
std::string checkpoint_bram_diagnostic_json(const CheckpointBramDiagnostic& record, const std::string& identity);

}  // namespace kov
