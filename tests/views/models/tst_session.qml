import QtQuick 2.15
import QtTest 1.15
import "../../../src/views/Models"

TestCase {
    id: test
    name: "Session"

    Component { id: sessionComponent; Session {} }

    property var profile: ({
        "id": 42, "username": "ada", "url": "https%3A%2F%2Fondelo.test%2Fada%20l",
        "profile_image_url": "https://img.test/ada.png", "email": "ada@ondelo.test",
        "in_app_support_enabled": true, "in_app_support_url": "https://help.test/ada",
        "slug": "ada", "events": [{ "uid": "e1", "title": "Morning show" }, { "uid": "e2", "title": "Late" }]
    })

    function makeSession() {
        var session = createTemporaryObject(sessionComponent, test, { "authToken": "tok-1" });
        verify(session !== null);
        return session;
    }

    function test_noUserUntilCreated() {
        var session = makeSession();
        compare(session.authToken, "tok-1");
        compare(session.user, null);
        compare(session.isCurrentUser(0), false);
        compare(session.isCurrentUser(""), false);
    }

    function test_updateFillsEveryField() {
        var session = makeSession();
        session.createUser(test);
        verify(session.user !== null);
        session.user.update(profile);
        var user = session.user;
        compare(user.userId, 42);
        compare(user.username, "ada");
        compare(user.profileUrl, "https://ondelo.test/ada l");
        compare(user.profileImageUrl, "https://img.test/ada.png");
        compare(user.email, "ada@ondelo.test");
        compare(user.inAppSupportEnabled, true);
        compare(user.inAppSupportUrl, "https://help.test/ada");
        compare(user.slug, "ada");
        compare(user.events.count, 2);
        compare(user.events.get(1).title, "Late");
        user.destroy();
    }

    function test_missingFieldsBecomeEmpty() {
        var session = makeSession();
        session.createUser(test);
        var user = session.user;
        user.update(profile);
        user.update({ "id": "7", "username": "bo", "url": "%E0%A4%A", "slug": "bo" });
        compare(user.userId, 7);
        compare(user.email, "");
        compare(user.inAppSupportUrl, "");
        compare(user.inAppSupportEnabled, false);
        // A malformed escape is kept as sent rather than stopping the update.
        compare(user.profileUrl, "%E0%A4%A");
        compare(user.events.count, 0);
        user.destroy();
    }

    function test_idComparisonIsLoose_data() {
        return [
            { tag: "number", id: 42, expected: true },
            { tag: "numeric text", id: "42", expected: true },
            { tag: "other number", id: 43, expected: false },
            { tag: "other text", id: "ada", expected: false },
            { tag: "empty", id: "", expected: false }
        ];
    }

    function test_idComparisonIsLoose(data) {
        var session = makeSession();
        session.createUser(test);
        session.user.update(profile);
        compare(session.user.hasId(data.id), data.expected);
        compare(session.isCurrentUser(data.id), data.expected);
        session.user.destroy();
    }
}
