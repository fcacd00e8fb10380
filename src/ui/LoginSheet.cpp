/*
 * Builds the login sheet's parts once, then keeps them in step with the login controller and the
 * settings through subscriptions delivered on the run loop. Controller properties drive the
 * message, the provider pop-up, the busy bar and which parts show. Edits in the fields write
 * straight back to the settings or to the controller's password. Every change of what shows goes
 * through applyLayout, which sizes the dialog to the sum of its visible parts and keeps it
 * centred. present reads the current state itself before opening.
 */
#include "ui/LoginSheet.h"

#include <algorithm>

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "control/LoginController.h"
#include "core/RunLoop.h"
#include "core/Settings.h"
#include "core/SettingsKeys.h"
#include "ui/Bindings.h"
#include "ui/ProviderPage.h"

namespace orvanta::ui {

namespace {

// Every part sets its own insets from this, because the sheet's layout has no margins or spacing.
constexpr int kMargin = 12;
// Floor for the password area's width, so the sheet never gets narrower than this even when its
// contents ask for less.
constexpr int kSmallestWidth = 460;

// A part of the sheet: its own margins, as the sheet's layout has no spacing between parts.
QWidget* makePart(QWidget* parent, const char* name) {
    auto* part = new QWidget(parent);
    part->setObjectName(name);
    return part;
}

// Writes only when the text differs, so a value that comes back from the field's own edit does not
// reset the cursor or the selection.
void setText(QLineEdit& field, const std::string& text) {
    const QString value = qt(text);
    if (field.text() != value) field.setText(value);
}

}  // namespace

LoginSheet::LoginSheet(control::LoginController& login, core::Settings& settings, core::RunLoop& loop,
                       QWidget* parent)
    : QDialog(parent), login_(login), settings_(settings), loop_(loop) {
    setObjectName("loginSheet");
    setWindowTitle(tr("Log In"));
    setWindowModality(Qt::WindowModal);
    makeParts();
    bind();
}

// Ends the subscriptions at the start of destruction, so no controller or settings change reaches
// this sheet from then on.
LoginSheet::~LoginSheet() { subscriptions_.clear(); }

void LoginSheet::makeParts() {
    // With no margins or spacing here, hiding a part removes exactly its own height from the
    // sheet.
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // The message area: a fixed height, enough for the longest message.
    messageArea_ = new QFrame(this);
    messageArea_->setObjectName("loginMessageArea");
    messageArea_->setFrameShape(QFrame::NoFrame);
    message_ = new QLabel(messageArea_);
    message_->setObjectName("loginMessage");
    message_->setWordWrap(true);
    message_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    message_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    message_->setStyleSheet(QStringLiteral("QLabel { background: #fff8d6; border: 1px solid #e0c860; "
                                           "border-radius: 4px; padding: 4px 8px; color: #3a3000; }"));
    auto* messageLayout = new QVBoxLayout(messageArea_);
    messageLayout->setContentsMargins(kMargin, kMargin, kMargin, 0);
    messageLayout->addWidget(message_);
    // Eight pixels are the label's vertical padding (4 + 4) and 2 its border (1 + 1) from the
    // style sheet, plus the top inset. With a line spacing of 17 this is 17×4 + 8 + 2 + 12 = 90
    // pixels.
    messageArea_->setFixedHeight(fontMetrics().lineSpacing() * kMessageLines + 8 + 2 + kMargin);
    layout->addWidget(messageArea_);

    // "Sign in with:" and the identity providers.
    header_ = makePart(this, "loginProviderRow");
    updateProviders_ = new QPushButton(tr("Load Providers"), header_);
    updateProviders_->setObjectName("updateProvidersButton");
    updateProviders_->setToolTip(tr("Asks the server which identity providers you can sign in with"));
    providers_ = new QComboBox(header_);
    providers_->setObjectName("externalProviders");
    providers_->setAccessibleName(tr("Sign in with"));
    providers_->setMinimumContentsLength(18);
    providers_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    busy_ = new QProgressBar(header_);
    busy_->setObjectName("loginBusy");
    // A range of 0 to 0 turns the bar into an indeterminate busy indicator.
    busy_->setRange(0, 0);
    busy_->setTextVisible(false);
    busy_->setFixedSize(80, 8);
    // Keeps the bar's room in the row while it is hidden, so the button and pop-up do not shift
    // when it shows or hides.
    QSizePolicy keepSpace = busy_->sizePolicy();
    keepSpace.setRetainSizeWhenHidden(true);
    busy_->setSizePolicy(keepSpace);
    auto* headerLayout = new QHBoxLayout(header_);
    headerLayout->setContentsMargins(kMargin, kMargin, kMargin, 0);
    headerLayout->addWidget(new QLabel(tr("Sign in with:"), header_));
    headerLayout->addWidget(updateProviders_);
    headerLayout->addWidget(providers_);
    headerLayout->addStretch(1);
    headerLayout->addWidget(busy_);
    // A fixed height gives the header a constant share of contentSize.
    header_->setFixedHeight(header_->sizeHint().height());
    layout->addWidget(header_);

    // Server, user name and password.
    passwordArea_ = makePart(this, "loginPasswordArea");
    server_ = new QLineEdit(passwordArea_);
    server_->setObjectName("loginServer");
    server_->setPlaceholderText(tr("server.example.edu"));
    user_ = new QLineEdit(passwordArea_);
    user_->setObjectName("loginUser");
    password_ = new QLineEdit(passwordArea_);
    password_->setObjectName("loginPassword");
    password_->setEchoMode(QLineEdit::Password);
    saveLogin_ = new QCheckBox(tr("Save login"), passwordArea_);
    saveLogin_->setObjectName("saveLogin");
    cancel_ = new QPushButton(passwordArea_);
    cancel_->setObjectName("loginCancel");
    cancel_->setAutoDefault(false);
    logIn_ = new QPushButton(tr("Log In"), passwordArea_);
    logIn_->setObjectName("logIn");
    logIn_->setDefault(true);
    auto* form = new QFormLayout;
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    server_->setAccessibleName(tr("Server"));
    user_->setAccessibleName(tr("User name"));
    password_->setAccessibleName(tr("Password"));
    form->addRow(tr("Server:"), server_);
    form->addRow(tr("User name:"), user_);
    form->addRow(tr("Password:"), password_);
    form->addRow(QString(), saveLogin_);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(cancel_);
    buttons->addWidget(logIn_);
    auto* areaLayout = new QVBoxLayout(passwordArea_);
    areaLayout->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
    areaLayout->addLayout(form);
    areaLayout->addLayout(buttons);
    // The text is set before the area is measured, so the width allows for it; cancelLoginText may
    // replace it later.
    cancel_->setText(tr("Cancel"));
    const QSize areaSize = passwordArea_->sizeHint();
    // Takes the widest of the area, the header and the floor. For example, hints of 380 and 420
    // give 460.
    passwordAreaWidth_ = std::max({areaSize.width(), header_->sizeHint().width(), kSmallestWidth});
    // With a fixed size, showing or hiding the area changes the sheet's height by a constant step.
    passwordArea_->setFixedSize(passwordAreaWidth_, areaSize.height());
    layout->addWidget(passwordArea_);

    // The provider's page, and the row below it.
    page_ = new ProviderPage(this);
    // The page and its row start hidden; applyLayout shows them once the controller reports an
    // external login.
    page_->hide();
    layout->addWidget(page_);
    saveCancelRow_ = makePart(this, "providerSaveCancelView");
    providerSaveLogin_ = new QCheckBox(tr("Save login"), saveCancelRow_);
    providerSaveLogin_->setObjectName("providerSaveLogin");
    providerCancel_ = new QPushButton(tr("Cancel"), saveCancelRow_);
    providerCancel_->setObjectName("providerCancel");
    providerCancel_->setAutoDefault(false);
    auto* rowLayout = new QHBoxLayout(saveCancelRow_);
    rowLayout->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
    rowLayout->addWidget(providerSaveLogin_);
    rowLayout->addStretch(1);
    rowLayout->addWidget(providerCancel_);
    // A fixed height, like the other parts, so contentSize can simply add it.
    saveCancelRow_->setFixedHeight(saveCancelRow_->sizeHint().height());
    saveCancelRow_->hide();
    layout->addWidget(saveCancelRow_);
    layout->addStretch(1);

    // Without a constraint the layout does not impose its own size, and applyLayout can fix the
    // dialog's size to contentSize.
    layout->setSizeConstraint(QLayout::SetNoConstraint);
}

void LoginSheet::bind() {
    auto& loop = loop_;
    subscriptions_.push_back(bindProperty(login_.loginMessage(), loop, [this](const std::string& text) {
        message_->setText(qt(text));
    }));
    // Only the layout depends on this flag, so the value itself is not needed.
    subscriptions_.push_back(bindProperty(login_.showMessageArea(), loop, [this](bool) { applyLayout(); }));
    // Leaving an external login clears the provider page before the layout hides it.
    subscriptions_.push_back(bindProperty(login_.externalLoginShowing(), loop, [this](bool showing) {
        if (!showing) page_->clear();
        applyLayout();
    }));
    // Both cancel buttons carry the controller's title, so the password area and the provider row
    // always agree.
    subscriptions_.push_back(bindProperty(login_.cancelLoginText(), loop, [this](const std::string& title) {
        cancel_->setText(qt(title));
        providerCancel_->setText(qt(title));
    }));
    subscriptions_.push_back(bindProperty(login_.externalProviders(), loop,
                                          [this](const control::ExternalProviderList&) { showProviders(); }));
    // Either property can change the busy state, so each one recomputes it from both.
    subscriptions_.push_back(bindProperty(login_.loadingExternalPage(), loop, [this](bool) { showBusy(); }));
    subscriptions_.push_back(bindProperty(login_.loginStatus(), loop, [this](const std::string&) { showBusy(); }));
    subscriptions_.push_back(bindProperty(login_.password(), loop, [this](const std::string& text) {
        setText(*password_, text);
    }));
    // A change to any of the three settings, made here or elsewhere, refills all of the fields.
    for (const char* key : {core::kServer, core::kLogin, core::kSaveLogin})
        subscriptions_.push_back(settings_.observe(key, [this](const std::string&) { fillFields(); }, loop));

    // textEdited fires only for the user's edits, not for setText, so filling the fields from the
    // settings never writes them back.
    connect(server_, &QLineEdit::textEdited, this,
            [this](const QString& text) { settings_.setString(core::kServer, text.toStdString()); });
    connect(user_, &QLineEdit::textEdited, this,
            [this](const QString& text) { settings_.setString(core::kLogin, text.toStdString()); });
    connect(password_, &QLineEdit::textEdited, this,
            [this](const QString& text) { login_.password().set(text.toStdString()); });
    // Both boxes write the same setting. The comparison skips a write when the setting already
    // matches, and fillFields then mirrors the value into the other box.
    for (QCheckBox* box : {saveLogin_, providerSaveLogin_})
        connect(box, &QCheckBox::toggled, this, [this](bool on) {
            if (settings_.boolForKey(core::kSaveLogin) != on) settings_.setBool(core::kSaveLogin, on);
        });
    connect(logIn_, &QPushButton::clicked, this, [this] { login_.logIn(); });
    // Both cancel buttons go through reject, so each one reaches the controller's cancelLogin.
    connect(cancel_, &QPushButton::clicked, this, [this] { reject(); });
    connect(providerCancel_, &QPushButton::clicked, this, [this] { reject(); });
    connect(updateProviders_, &QPushButton::clicked, this, [this] { login_.getExternalProviders(); });
    // activated fires only on a user choice; showProviders blocks signals while it rebuilds the
    // list.
    connect(providers_, &QComboBox::activated, this, [this](int index) { chooseProvider(index); });

    // A page that finishes loading after the external login has ended is ignored.
    page_->setFinishedHandler([this](std::optional<std::string> userInfo) {
        if (login_.externalLoginShowing().get()) login_.webViewDidFinishLoad(std::move(userInfo));
    });
    page_->setFailedHandler([this](const std::string& error) { showLoadError(error); });
}

void LoginSheet::fillFields() {
    setText(*server_, settings_.stringForKey(core::kServer).value_or(""));
    setText(*user_, settings_.stringForKey(core::kLogin).value_or(""));
    const bool save = settings_.boolForKey(core::kSaveLogin);
    for (QCheckBox* box : {saveLogin_, providerSaveLogin_}) {
        // Blocking signals keeps setChecked from firing toggled and writing the setting back.
        const QSignalBlocker quiet(box);
        box->setChecked(save);
    }
}

void LoginSheet::showBusy() {
    // The bar shows while a provider page loads or a login runs; Log In is disabled only while the
    // login runs.
    const bool busy = login_.loadingExternalPage().get() || login_.loginStatus().get() == control::kLoggingIn;
    busy_->setVisible(busy);
    logIn_->setEnabled(login_.loginStatus().get() != control::kLoggingIn);
}

void LoginSheet::showProviders() {
    const control::ExternalProviderList list = login_.externalProviders().get();
    // The pop-up comes before the button goes, so that the keyboard focus passes from one to the other.
    providers_->setVisible(!list.popUpHidden);
    updateProviders_->setVisible(!list.updateButtonHidden);
    updateProviders_->setEnabled(list.updateButtonEnabled);
    // Blocking signals keeps the rebuild and the index change from emitting anything that reaches
    // chooseProvider.
    const QSignalBlocker quiet(providers_);
    providers_->clear();
    for (const auto& item : list.items) providers_->addItem(qt(item.title));
    providers_->setCurrentIndex(list.selectedIndex);
    providers_->setEnabled(list.popUpEnabled);
}

void LoginSheet::chooseProvider(int index) {
    const auto list = login_.externalProviders().get();
    // True only for an in-range item that carries a provider; other items go straight to
    // setExternalProvider.
    const bool isProvider =
        index >= 0 && static_cast<size_t>(index) < list.items.size() && list.items[static_cast<size_t>(index)].provider;
    if (isProvider) {
        if (const std::string refusal = ProviderPage::refusal(); !refusal.empty()) {
            // The page cannot be shown here: stay with the server's own accounts and say why.
            const QSignalBlocker quiet(providers_);
            // Puts the pop-up back on the controller's selection without firing activated again.
            providers_->setCurrentIndex(list.selectedIndex);
            login_.loginMessage().set(refusal);
            login_.showMessageArea().set(true);
            return;
        }
    }
    // The controller returns an address only when a page should load; an empty result loads
    // nothing.
    if (auto address = login_.setExternalProvider(index)) page_->load(*address);
}

void LoginSheet::showLoadError(const std::string& error) {
    // Clears the loading flag, which stops the busy bar, because the page will not arrive.
    login_.loadingExternalPage().set(false);
    // Closes an earlier alert so that at most one shows.
    if (loadError_) loadError_->close();
    auto* box = new QMessageBox(QMessageBox::Warning, tr("Log In"), tr("The sign-in page could not be loaded."),
                                QMessageBox::Ok, this);
    box->setObjectName("providerLoadError");
    box->setInformativeText(qt(error));
    // Deleted on close, so the guarded loadError_ becomes null by itself. open shows the alert
    // window-modal without blocking.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    loadError_ = box;
    box->open();
}

// Adds the heights of the parts applyLayout made visible. The width is the page's beside a
// provider, else the password area's. For example, a header of 40, a message of 90 and a password
// area of 200 give 330.
QSize LoginSheet::contentSize() const {
    const bool external = login_.externalLoginShowing().get();
    int height = header_->height();
    if (!messageArea_->isHidden()) height += messageArea_->height();
    if (external)
        height += page_->height() + saveCancelRow_->height();
    else
        height += passwordArea_->height();
    return {external ? page_->width() : passwordAreaWidth_, height};
}

void LoginSheet::applyLayout() {
    const bool external = login_.externalLoginShowing().get();
    // Beside a provider's page the message area always shows: it tells what to do there.
    messageArea_->setVisible(external || login_.showMessageArea().get());
    passwordArea_->setVisible(!external);
    page_->setVisible(external);
    saveCancelRow_->setVisible(external);
    // Activates the layout now, so the newly shown parts have their sizes before contentSize reads
    // them.
    layout()->activate();

    const QRect before = geometry();
    const QSize size = contentSize();
    // A fixed size pins the minimum and the maximum, so the user cannot resize the sheet.
    setFixedSize(size);
    // The sheet is moved only while it shows; before that, present places it.
    if (isVisible() && size != before.size()) {
        // The top edge stays; half the change of width goes to each side.
        const int growth = size.width() - before.width();
        setGeometry(before.x() - growth / 2, before.y(), size.width(), size.height());
    }
    update();
}

void LoginSheet::present() {
    // Every value is pulled in and laid out before placement, so the width used for centring is
    // final.
    fillFields();
    setText(*password_, login_.password().get());
    message_->setText(qt(login_.loginMessage().get()));
    showProviders();
    showBusy();
    applyLayout();
    if (QWidget* window = parentWidget()) {
        // At the top of the window, centred: where a sheet comes down from.
        const QRect area = window->geometry();
        // For a window at x 100 that is 1000 wide and a sheet 460 wide, x = 100 + (1000 − 460)/2 =
        // 370.
        setGeometry(area.x() + (area.width() - width()) / 2, area.y(), width(), height());
    }
    open();
    (server_->text().isEmpty() ? server_ : user_->text().isEmpty() ? user_ : password_)->setFocus();
}

void LoginSheet::dismiss() {
    if (loadError_) loadError_->close();
    page_->clear();
    // Hides instead of rejecting, because reject would call cancelLogin on the login that is
    // ending.
    hide();
}

QMessageBox* LoginSheet::loadErrorAlert() const { return loadError_; }

// QDialog::reject is not called, so the sheet stays open until dismiss hides it.
void LoginSheet::reject() { login_.cancelLogin(); }

}  // namespace orvanta::ui
