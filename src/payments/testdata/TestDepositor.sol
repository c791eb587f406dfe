// SPDX-License-Identifier: UNLICENSED
pragma solidity 0.8.37;

interface DepositorToken {
    function mint(address to, uint256 amount) external;
    function transfer(address to, uint256 amount) external returns (bool);
    function approve(address spender, uint256 amount) external returns (bool);
}

interface DepositorTreasury {
    function deposit(bytes32 depositReference, uint256 amount) external;
    function emitRaw(bytes32[] calldata topics, bytes calldata data) external;
}

// Transactions that hold several treasury logs, for the deposit scanner's
// transfer proof (real deposits back to back, and deposit events that one
// transfer has to answer for) and for the club funding proof.
contract TestDepositor {
    bytes32 constant DEPOSITED = keccak256("Deposited(bytes32,address,uint256)");

    // Two deposits by this contract in one transaction, each with its own
    // transfer.
    function depositTwice(address token, address treasury, bytes32 depositReference, uint256 a, uint256 b) external {
        DepositorToken(token).mint(address(this), a + b);
        DepositorToken(token).approve(treasury, a + b);
        DepositorTreasury(treasury).deposit(depositReference, a);
        DepositorTreasury(treasury).deposit(depositReference, b);
    }

    // One transfer of amount from this contract to the treasury, then
    // `events` deposit events naming payer and amount.
    function transferThenEvents(address token, address treasury, bytes32 depositReference, address payer,
                                uint256 amount, uint256 events) external {
        DepositorToken(token).mint(address(this), amount);
        require(DepositorToken(token).transfer(treasury, amount), "transfer failed");
        bytes32[] memory topics = new bytes32[](3);
        topics[0] = DEPOSITED;
        topics[1] = depositReference;
        topics[2] = bytes32(uint256(uint160(payer)));
        for (uint256 i = 0; i < events; i++) {
            DepositorTreasury(treasury).emitRaw(topics, abi.encode(amount));
        }
    }

    // Two direct transfers of a and b from this contract to the treasury in
    // one transaction, for the club funding proof.
    function transferTwice(address token, address treasury, uint256 a, uint256 b) external {
        DepositorToken(token).mint(address(this), a + b);
        require(DepositorToken(token).transfer(treasury, a), "transfer failed");
        require(DepositorToken(token).transfer(treasury, b), "transfer failed");
    }
}
