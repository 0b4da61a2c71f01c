#pragma once
// Shows alerts as real message boxes (the application's presenter).
#include "core/AlertService.h"

class MessageBoxAlertPresenter : public AlertPresenter {
public:
    int present(const AlertRequest& request) override;
};
